// The file-object layer: one set of interfaces for files, directories, listings and entry
// identities, whatever lies behind them (POSIX directories, zip archives, memory blocks).
//
// Every interface derives virtually from `file_object`, so an object has exactly one error slot.
// Files and iterators keep their first failure (sticky) until TakeError takes it; directories
// replace the slot with the outcome of each operation. Objects returned by open, create, find and
// list are new heap objects owned by the caller (delete them, or hold them in a release_ptr).
// Objects are not locked: one thread uses an object at a time.
#ifndef VELRUN_FS_FILE_OBJECT_H_
#define VELRUN_FS_FILE_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/types.h"

// Entry kind codes (iterator `kind`, `drive_kind`, `open_special`).
enum : int {
  kind_file = 0,
  kind_file_link = 5,
  kind_shell_link = 6,
  kind_directory = 128,
  kind_floppy = 129,
  kind_removable = 130,
  kind_fixed = 131,
  kind_remote = 132,
  kind_cdrom = 133,
  kind_ramdisk = 136,
  kind_unknown_drive = 137,
  kind_computer = 138,
  kind_network = 139,
  kind_server = 141,
  kind_share = 142,
  kind_common_app_data = 143,
  kind_app_data = 144,
  kind_local_app_data = 145,
  kind_documents = 147,
  kind_desktop = 148,
  kind_temp = 149,
  kind_mount_point = 150,
  kind_dir_link = 151,
  kind_csv = 154,
};

// Windows file attributes as iterators report them.
enum : uint32_t {
  file_attribute_readonly = 0x1,
  file_attribute_hidden = 0x2,
  file_attribute_directory = 0x10,
  file_attribute_normal = 0x80,
  file_attribute_reparse_point = 0x400,
  file_attribute_offline = 0x1000,
};

// Control request codes: four ASCII bytes in memory order.
constexpr uint32_t control_code(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}
constexpr uint32_t control_gsec = control_code("GSEC");
constexpr uint32_t control_wioc = control_code("WIOC");
constexpr uint32_t control_sphi = control_code("SPHI");
constexpr uint32_t control_alcm = control_code("ALCM");
constexpr uint32_t control_sftm = control_code("SFTM");
constexpr uint32_t control_cmpr = control_code("CMPR");
constexpr uint32_t control_sdat = control_code("SDAT");
constexpr uint32_t control_spwd = control_code("SPWD");
constexpr uint32_t control_gsyp = control_code("GSYP");
constexpr uint32_t control_ncdr = control_code("NCDR");
constexpr uint32_t control_stme = control_code("STME");
constexpr uint32_t control_ssfn = control_code("SSFN");
constexpr uint32_t control_pdrn = control_code("PDRN");
constexpr uint32_t control_bkup = control_code("BKUP");
constexpr uint32_t control_rstr = control_code("RSTR");
constexpr uint32_t control_srsq = control_code("SRSQ");
constexpr uint32_t control_grsq = control_code("GRSQ");
constexpr uint32_t control_crpt = control_code("CRPT");
constexpr uint32_t control_gfst = control_code("GFST");

class i_dir;
class si_file;
class ro_file;
class rio_file;
class ro_dir;
class win32_nocache_file;

// A control request starts with its code; each code's record derives from this one
// (fs/control_requests.h).
struct control_request {
  uint32_t code;
};

// Base of every file, directory and iterator: the error slot and the control entry.
class file_object : public Common::ErrorHolder {
 public:
  file_object() = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();

  // Files and iterators: not supported, unless an error is set already. Directories override it.
  virtual void control(control_request* request);

  bool ok() const { return error_.IsEmpty() || error_.GetCode() == 0; }
  bool failed() const { return !ok(); }
  const Common::Error& error() const { return error_; }

  // Owning holder: deletes the object, if any, when it goes.
  template <typename T>
  using release_ptr = std::unique_ptr<T>;

 protected:
  // Sticky discipline: keeps `error` only when no error is set yet. Returns false.
  bool fail(const Common::Error& error);
  // Directory discipline: the slot takes the outcome of the operation.
  void set_outcome(const Common::Error& error) { error_ = error; }
  void clear_error() { error_ = Common::Error(); }
};

// Identity of one entry, independent of an open listing. Not a file object.
class file_identifier {
 public:
  file_identifier() = default;
  file_identifier(const file_identifier&) = delete;
  file_identifier& operator=(const file_identifier&) = delete;
  virtual ~file_identifier();
  // A new identifier for the same entry; null when memory runs out.
  virtual file_identifier* clone() const = 0;
};

// Identifier of the POSIX directories: a shared block with the entry's name and optional extra
// bytes. Clones share the block (atomic count); identifiers with neither name nor extra bytes
// share one static block.
class the_identifier final : public file_identifier {
 public:
  // Null when memory runs out.
  static the_identifier* create(const Common::WChar* name, const void* extra = nullptr, uint32_t extra_size = 0);
  ~the_identifier() override;
  file_identifier* clone() const override;

  const Common::WChar* name() const;
  const uint8_t* extra() const;
  uint32_t extra_size() const;

  struct block;

 private:
  explicit the_identifier(block* b) : block_(b) {}
  block* block_;
};

// Reference-counted change callback of a watched directory (fs/dir_watcher.h). Created with one
// reference for its creator; a registration and a running delivery each hold one more.
class change_handler {
 public:
  change_handler() = default;
  change_handler(const change_handler&) = delete;
  change_handler& operator=(const change_handler&) = delete;

  // Called on the watcher's thread with a new directory object for the watched directory, owned
  // by the watcher and valid during the call.
  virtual void on_change(i_dir* directory) = 0;

  void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~change_handler() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

// Stand-in for SECURITY_ATTRIBUTES: the POSIX permission bits given to a new file or directory.
struct security_attributes {
  uint32_t mode;
};

// Security supplied by a caller; null means default security (mode 0666 for files, 0777 for
// directories, less the umask).
struct security_source {
  void (*free)(security_attributes* attributes);
  security_attributes* (*make)(const security_source* source);
  // 0, or a Win32 code telling why the attributes are unusable.
  uint32_t (*status)(const security_attributes* attributes);
};

// ---- Files ----

class i_file : public virtual file_object {
 public:
  // Reads up to `size` bytes; *got receives the count (0 first). A short count without an error
  // is the end of the data. Returns false when the file has an error afterwards.
  virtual bool read(void* buffer, uint32_t size, uint32_t* got) = 0;
  // `read`, and 0x40002 when fewer than `size` bytes came without an error.
  bool read_exact(void* buffer, uint32_t size);
};

class o_file : public virtual file_object {
 public:
  virtual bool write(const void* buffer, uint32_t size, uint32_t* put) = 0;
  virtual bool flush();
};

class sized_file : public virtual file_object {
 public:
  virtual bool rewind() = 0;
  virtual uint64_t size() = 0;
};

class raccess_file : public virtual sized_file {
 public:
  // Each returns the new position; 0 on failure.
  virtual uint64_t seek_set(int64_t position) = 0;
  virtual uint64_t seek_cur(int64_t delta) = 0;
  virtual uint64_t seek_end(int64_t delta) = 0;
  virtual bool unlock(uint64_t offset, uint64_t length);

  bool rewind() override;
  uint64_t size() override;
};

class si_file : public i_file, public virtual sized_file {};

class ri_file : public si_file, public virtual raccess_file {
 public:
  // With `wait` false the lock fails at once when it cannot be granted.
  virtual bool lock_shared(uint64_t offset, uint64_t length, bool wait);
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  // Moves to `size` and makes it the end of the file.
  virtual bool set_size(uint64_t size) = 0;
  virtual bool lock_exclusive(uint64_t offset, uint64_t length, bool wait);
};

class rio_file : public ri_file, public ro_file {};

// ---- Directories ----

class i_dir : public virtual file_object {
 public:
  class iterator;
  using resolved = std::pair<i_dir*, file_identifier*>;

  // Directories always replace their outcome with 0x4000E.
  void control(control_request* request) override;

  // `share` true opens with read, write and delete sharing (not enforced on POSIX).
  virtual si_file* open_file_id(const file_identifier* id, bool share) = 0;
  virtual si_file* open_file_entry(iterator* entry, bool share) = 0;
  virtual si_file* open_file(const Common::WChar* name, bool share) = 0;
  virtual i_dir* open_dir_id(const file_identifier* id) = 0;
  virtual i_dir* open_dir_entry(iterator* entry) = 0;
  // "." gives a new object for the same directory.
  virtual i_dir* open_dir(const Common::WChar* name) = 0;
  // Opens the directory part of *path and advances *path to its last component.
  virtual i_dir* open_dir_path(const Common::WChar** path) = 0;
  virtual i_dir* open_self();
  virtual i_dir* open_special(int kind);
  virtual iterator* find_id(const file_identifier* id) = 0;
  virtual iterator* find(const Common::WChar* name) = 0;
  // Positioned on the first entry; an empty listing gives an iterator at its end (0x40002).
  virtual iterator* list() = 0;
  virtual iterator* self_entry() = 0;
  // The directory's own path, or null. A pure query, as are the next seven.
  virtual const Common::WChar* path() const;
  // 0 same directory, 1 `other` lies inside this one, 2 unrelated.
  virtual int relation(const i_dir* other) const = 0;
  // 0 equal, otherwise non-zero.
  virtual int compare_ids(const file_identifier* a, const file_identifier* b) const = 0;
  virtual int drive_kind();
  virtual bool disk_space(uint64_t* total, uint64_t* free, uint64_t* available);
  virtual bool volume_label(Common::WChar* buffer, uint32_t size);
  virtual bool is_separator(Common::WChar c) const;
  virtual Common::WChar separator() const;
  virtual bool is_file_system() const;
  // Starts (handler given) or ends (null) change notification.
  virtual bool watch(change_handler* handler);
  virtual void rearm_watch();
  // Where the entry really lives: {directory, identifier}, both owned by the caller.
  virtual resolved resolve(const file_identifier* id);
  virtual void* id_data(const file_identifier* id, bool relative);
  virtual resolved from_id_data(const void* data);
  virtual void* native_folder();

 protected:
  // Sets the outcome 0x4000E "not supported" (site `tag`).
  void set_not_supported(Common::LineTag tag);
};

class si_dir : public i_dir {};
class ri_dir : public si_dir {};

class o_dir : public virtual file_object {
 public:
  // An existing file opened for writing.
  virtual ro_file* open_output(const Common::WChar* name, bool share) = 0;
  virtual bool remove_file(const Common::WChar* name) = 0;
  virtual bool rename(const Common::WChar* from, const Common::WChar* to) = 0;
  virtual bool create_hard_link(const Common::WChar* name, const Common::WChar* existing);
  // The last two arguments are unused.
  virtual bool create_junction(const Common::WChar* name, const Common::WChar* target, const void* reserved1,
                               uint32_t reserved2);
  virtual bool create_dir(const Common::WChar* name, const security_source* security) = 0;
  virtual bool remove_dir(const Common::WChar* name) = 0;
  virtual bool set_security(const Common::WChar* name, const security_source* security);
  virtual bool set_attributes(const Common::WChar* name, uint32_t attributes);
  // Created or truncated, for writing.
  virtual ro_file* create_file(const Common::WChar* name, bool share, const security_source* security) = 0;
  virtual ro_dir* open_dir_output(const Common::WChar* name) = 0;
  virtual ro_dir* open_dir_path_output(const Common::WChar** path) = 0;
};

class ro_dir : public o_dir {};

// A directory that reads and writes: the output operations come from the input ones.
class rio_dir : public ri_dir, public ro_dir {
 public:
  virtual ro_file* open_output_id(const file_identifier* id, bool share) = 0;
  virtual ro_file* open_output_entry(iterator* entry, bool share) = 0;
  virtual rio_file* open_io_id(const file_identifier* id, bool share) = 0;
  virtual rio_file* open_io_entry(iterator* entry, bool share) = 0;
  // An existing file, read and write.
  virtual rio_file* open_io(const Common::WChar* name, bool share) = 0;
  // Created or truncated, read and write.
  virtual rio_file* create_io(const Common::WChar* name, bool share, const security_source* security) = 0;

  ro_file* create_file(const Common::WChar* name, bool share, const security_source* security) override;
  ro_dir* open_dir_output(const Common::WChar* name) override;
  ro_dir* open_dir_path_output(const Common::WChar** path) override;
  i_dir* open_self() override;
};

// Unbuffered access to a directory's files.
class nocache_dir : public virtual file_object {
 public:
  // disposition 0 create or truncate, 1 open existing, 2 open or create.
  virtual win32_nocache_file* open_nocache(const Common::WChar* name, int disposition, bool share) = 0;
  virtual uint32_t sector_size() = 0;
};

// Positioned on one entry at a time. Queries answer their failure value when the iterator has an
// error or no current entry; moving past the last entry sets 0x40002, the normal end.
class i_dir::iterator : public virtual file_object {
 public:
  virtual bool next() = 0;
  // A new identifier of the current entry, owned by the caller.
  virtual file_identifier* id() = 0;
  virtual const Common::WChar* name() = 0;
  virtual const Common::WChar* short_name();
  virtual const Common::WChar* display_name();
  virtual uint64_t size() = 0;
  virtual uint64_t allocated_size();
  virtual int kind() = 0;
  // Milliseconds since 1970-01-01 UTC; 0 means none.
  virtual int64_t write_time();
  virtual int64_t creation_time();
  virtual int64_t access_time();
  virtual uint32_t attributes();
  virtual bool is_hidden();
  // Text form of the owner's security identifier (S-1-...), or null.
  virtual const Common::WChar* owner();
  virtual uint32_t link_count();
  // 0 not a container, 1 may be expanded, 2 expanding may be slow (network).
  virtual int expand_hint();
  virtual uint64_t file_index();
  virtual const Common::WChar* link_target();
};

// ---- Times ----

// Windows file time (100 ns since 1601) <-> milliseconds since 1970; 0 stays 0 both ways.
constexpr int64_t filetime_to_ms(uint64_t filetime) {
  return filetime == 0 ? 0 : static_cast<int64_t>(filetime / 10000) - 11644473600000LL;
}
constexpr uint64_t ms_to_filetime(int64_t ms) {
  return ms == 0 ? 0 : static_cast<uint64_t>(ms + 11644473600000LL) * 10000;
}

#endif  // VELRUN_FS_FILE_OBJECT_H_
