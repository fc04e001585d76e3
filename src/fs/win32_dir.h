// The shared part of the directories of this platform: a path, the open operations built on the
// family operations that winnt_dir (fs/winnt_dir.h) supplies, the control requests SPWD, GSYP and
// NCDR, change watching, unbuffered files, and the iterators' entry data.
//
// The family is rooted at "/" (the computer root); a directory's path is absolute and ends with
// '/'. Opened directories copy the path they need and are independent of the one they came from.
#ifndef VELRUN_FS_WIN32_DIR_H_
#define VELRUN_FS_WIN32_DIR_H_

#include <cstdint>

#include "fs/file_object.h"

class win32_file;

// Access, dispositions and flags of create_handle, as the Windows calls name them.
enum : uint32_t {
  generic_read = 0x80000000,
  generic_write = 0x40000000,
};
enum : uint32_t {
  create_new = 1,
  create_always = 2,
  open_existing = 3,
  open_always = 4,
};
enum : uint32_t {
  file_flag_no_buffering = 0x20000000,
};

class windows_dir : public rio_dir {
 public:
  explicit windows_dir(Common::WString path) : path_(std::move(path)) {}

  const Common::WChar* path() const override { return path_.c_str(); }
  int relation(const i_dir* other) const override;
  bool is_separator(Common::WChar c) const override { return c == u'/'; }
  Common::WChar separator() const override { return u'/'; }
  bool is_file_system() const override { return true; }

  // The entry of the computer root itself: kind 138, empty name.
  class root_iterator;

 protected:
  const Common::WString& dir_path() const { return path_; }

 private:
  Common::WString path_;
};

class win32_dir : public windows_dir, public nocache_dir {
 public:
  class iterator;
  class letter_iterator;

  explicit win32_dir(Common::WString path) : windows_dir(std::move(path)) {}
  // Ends the watch, if any.
  ~win32_dir() override;

  si_file* open_file_id(const file_identifier* id, bool share) override;
  si_file* open_file_entry(i_dir::iterator* entry, bool share) override;
  si_file* open_file(const Common::WChar* name, bool share) override;
  i_dir* open_dir_id(const file_identifier* id) override;
  i_dir* open_dir_entry(i_dir::iterator* entry) override;
  i_dir* open_dir(const Common::WChar* name) override;
  i_dir* open_dir_path(const Common::WChar** path) override;
  // 138 the computer root; 143, 144, 145 and 149 the XDG and temporary directories.
  i_dir* open_special(int kind) override;
  // Registers (handler given) or ends (null) this directory's watch with the change watcher.
  bool watch(change_handler* handler) override;
  void rearm_watch() override;

  ro_file* open_output(const Common::WChar* name, bool share) override;
  ro_file* open_output_id(const file_identifier* id, bool share) override;
  ro_file* open_output_entry(i_dir::iterator* entry, bool share) override;
  rio_file* open_io_id(const file_identifier* id, bool share) override;
  rio_file* open_io_entry(i_dir::iterator* entry, bool share) override;
  rio_file* open_io(const Common::WChar* name, bool share) override;
  rio_file* create_io(const Common::WChar* name, bool share, const security_source* security) override;

  win32_nocache_file* open_nocache(const Common::WChar* name, int disposition, bool share) override;

  // SPWD, GSYP, NCDR.
  void control(control_request* request) override;

  // Family operations.
  // A new directory object for `name` normalised against this directory; null with the outcome set.
  virtual win32_dir* make_dir(const Common::WChar* name) = 0;
  // A descriptor, or -1 with the outcome set.
  virtual int create_handle(const Common::WChar* name, const security_source* security, uint32_t access,
                            uint32_t share_mode, uint32_t disposition, uint32_t flags) = 0;
  // A change-notification descriptor for this directory, or -1 with the outcome set.
  virtual int change_handle() = 0;
  // A new object for the same directory, made without touching this one (the change watcher
  // copies directories from its own thread); null when memory runs out.
  virtual win32_dir* copy() const = 0;
  virtual bool connect(const Common::WChar* user, const Common::WChar* password, void* window) = 0;
  virtual bool names_equal(const Common::WChar* a, const Common::WChar* b, uint32_t count) const = 0;
  virtual i_dir::iterator* drive_iterator();
  virtual bool may_access(const Common::WString& full_path) = 0;

  // Registration number of the change watcher (0 = not watching); the watcher stamps copies.
  uint32_t watch_number() const { return watch_number_; }
  void set_watch_number(uint32_t number) { watch_number_ = number; }

 protected:
  // The file of an open: `create_handle`, then a win32_file over it.
  win32_file* open_handle(const Common::WChar* name, const security_source* security, uint32_t access, bool share,
                          uint32_t disposition);
  const Common::WChar* id_name(const file_identifier* id) const;

  uint32_t watch_number_ = 0;
  uint32_t sector_size_ = 0;  // 0: not yet known
};

// Entry data of a listing or a single entry, filled from the file system.
struct find_data {
  Common::WString name;
  uint32_t attributes = 0;
  uint32_t reparse_tag = 0;
  uint64_t size = 0;
  uint64_t allocated = 0;
  int64_t creation_time = 0;
  int64_t access_time = 0;
  int64_t write_time = 0;
  uint32_t links = 1;
  uint64_t index = 0;
  uint32_t uid = 0;
};

// The directory that stands in for special folder `kind` (application data, temporary files), as
// the environment gives it now; empty for the other kinds.
Common::WString special_dir_path(int kind);

// `open_dir_path` of a directory where only '/' separates: the part of *path up to its last '/'
// through `open_dir` ("." when there is none), and *path advanced past it.
i_dir* open_slash_path(i_dir* dir, const Common::WChar** path);

// Fills `d` for the entry `path` (relative to `dirfd`, a link itself rather than its target) as the
// listings report it; 0 or the errno of the failure.
int read_find_data(int dirfd, const char* path, const Common::WString& name, find_data* d);

class win32_dir::iterator : public i_dir::iterator {
 public:
  bool network() const { return network_; }

  const Common::WChar* name() override;
  uint64_t size() override;
  int64_t write_time() override;
  int64_t creation_time() override;
  int64_t access_time() override;
  uint32_t attributes() override;
  bool is_hidden() override;
  int expand_hint() override;

 protected:
  bool has_entry() const { return ok() && has_entry_; }

  find_data data_;
  bool has_entry_ = false;
  bool network_ = false;
};

// Drive letters: none exist on this platform, so the listing is at its end at once.
class win32_dir::letter_iterator : public i_dir::iterator {
 public:
  explicit letter_iterator(uint32_t mask);
  bool next() override;
  // Makes `letter` current; 0x40002 when no such drive exists.
  bool seek(Common::WChar letter);
  file_identifier* id() override;
  const Common::WChar* name() override;
  uint64_t size() override { return 0; }
  int kind() override;
  int expand_hint() override { return 2; }

 private:
  bool current() const { return ok() && letter_ >= u'A' && letter_ <= u'Z'; }

  uint32_t mask_;
  Common::WChar letter_;
  Common::WChar name_[3];
};

class windows_dir::root_iterator : public i_dir::iterator {
 public:
  bool next() override { return ok(); }
  file_identifier* id() override { return nullptr; }
  const Common::WChar* name() override { return ok() ? u"" : nullptr; }
  uint64_t size() override { return 0; }
  int kind() override { return ok() ? kind_computer : 0; }
};

#endif  // VELRUN_FS_WIN32_DIR_H_
