// Shell directories: folders of the shell namespace (fs/shell_folder.h) as directories of the file
// layer. A shell directory is identified by its absolute item id list (empty for the desktop); it
// lists its items with their kinds, names and entry data, opens subfolders, resolves links, names
// the file-system directory behind it and watches its folder (fs/shell_notify.h). It never opens
// files.
#ifndef VELRUN_FS_WIN32_SHELL_DIR_H_
#define VELRUN_FS_WIN32_SHELL_DIR_H_

#include <cstdint>
#include <string>

#include "fs/file_object.h"
#include "fs/win32_dir.h"
#include "windows/shell_calls.h"

struct shell_watch_entry;

// An item id list (relative or absolute) as an identifier: its bytes with the terminator.
class shell_identifier final : public file_identifier {
 public:
  // Null when memory runs out.
  static shell_identifier* create(std::string bytes);
  file_identifier* clone() const override;

  const std::string& bytes() const { return bytes_; }
  const Windows::ITEMIDLIST* list() const { return reinterpret_cast<const Windows::ITEMIDLIST*>(bytes_.data()); }

 private:
  explicit shell_identifier(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

class win32_shell_dir : public i_dir {
 public:
  class iterator;
  class normal_iterator;

  // Takes over one reference of `folder`. `identity` is the absolute list with its terminator.
  win32_shell_dir(Windows::IShellFolder* folder, std::string identity);
  // Ends the watch, if any, and releases the folder.
  ~win32_shell_dir() override;

  // Files are not opened here: 0x4000E.
  si_file* open_file_id(const file_identifier* id, bool share) override;
  si_file* open_file_entry(i_dir::iterator* entry, bool share) override;
  si_file* open_file(const Common::WChar* name, bool share) override;
  i_dir* open_dir_id(const file_identifier* id) override;
  i_dir* open_dir_entry(i_dir::iterator* entry) override;
  // "." and ".." included; other names go through the directory behind this folder.
  i_dir* open_dir(const Common::WChar* name) override;
  i_dir* open_dir_path(const Common::WChar** path) override;
  // The POSIX directory behind this folder; null when there is none.
  i_dir* open_self() override;
  // 138 the computer; 143-145 as the POSIX directories give them; 147 and 148 the XDG documents
  // and desktop directories; any other kind 0x4000E.
  i_dir* open_special(int kind) override;
  i_dir::iterator* find_id(const file_identifier* id) override;
  i_dir::iterator* find(const Common::WChar* name) override;
  i_dir::iterator* list() override;
  i_dir::iterator* self_entry() override;
  // The absolute POSIX path with a final '/', or empty for a virtual folder.
  const Common::WChar* path() const override;
  int relation(const i_dir* other) const override;
  int compare_ids(const file_identifier* a, const file_identifier* b) const override;
  int drive_kind() override;
  bool disk_space(uint64_t* total, uint64_t* free, uint64_t* available) override;
  bool is_separator(Common::WChar c) const override { return c == u'/'; }
  Common::WChar separator() const override { return u'/'; }
  bool is_file_system() const override { return true; }
  bool watch(change_handler* handler) override;
  void rearm_watch() override;
  resolved resolve(const file_identifier* id) override { return resolve(id, 0); }
  // The target of a symbolic link: the stored one, or with flag bit 0 the resolved one; any other
  // item as the layer's default.
  resolved resolve(const file_identifier* id, uint32_t flags);
  void* id_data(const file_identifier* id, bool relative) override;
  resolved from_id_data(const void* data) override;
  void* native_folder() override { return folder_; }
  // A new identifier of `data` as given (relative), or appended to this identity.
  file_identifier* id_from_data(const void* data, bool relative);

  // SPWD, GSYP; any other 0x4000E.
  void control(control_request* request) override;

  const std::string& identity() const { return identity_; }
  Windows::IShellFolder* folder() const { return folder_; }
  // The message id of the watch this directory is counted in; 0 for none.
  uint32_t watch_message_id() const;

 private:
  friend struct shell_watch_access;

  // A new directory on `folder` (one reference taken over); null with the outcome set.
  win32_shell_dir* make(Windows::IShellFolder* folder, std::string identity, Common::LineTag tag);
  // Binds an absolute list from the desktop; null with the outcome set.
  win32_shell_dir* bind_absolute(const std::string& list, Common::LineTag tag);
  // Binds a list relative to this folder.
  win32_shell_dir* bind_relative(const Windows::ITEMIDLIST* list, Common::LineTag tag);
  // Parses `name` in `folder` and binds it; the new identity is `prefix` joined with the parsed list.
  win32_shell_dir* parse_and_bind(Windows::IShellFolder* folder, const Common::WString& name,
                                  const std::string& prefix, Common::LineTag tag);
  void set_result_error(Common::LineTag tag, uint32_t code, Windows::HRESULT result);
  i_dir::iterator* adopt(iterator* it);

  Windows::IShellFolder* folder_;
  std::string identity_;
  std::string scratch_;
  mutable Common::WString path_cache_;
  mutable bool path_computed_ = false;
  // Change notification (fs/shell_notify.h).
  uint32_t registration_ = 0;
  shell_watch_entry* entry_ = nullptr;
};

// The desktop; null when the shell folders are not available.
win32_shell_dir* open_shell_root();

// A shell error *with the result as cause*: a wrapped Win32 result first takes the layer's code for
// that Win32 error.
Common::Error shell_error(Common::LineTag tag, uint32_t code, Windows::HRESULT result);

class win32_shell_dir::iterator : public i_dir::iterator {
 public:
  // Takes over one reference of `folder`; `item` (a relative list, or null for none) is copied. With
  // `validate` the item must pass a validating attribute query.
  iterator(Windows::IShellFolder* folder, const Windows::ITEMIDLIST* item, bool validate);
  ~iterator() override;

  // Single-item iterators: 0x4000E.
  bool next() override;
  file_identifier* id() override;
  const Common::WChar* name() override;
  const Common::WChar* display_name() override;
  uint64_t size() override;
  int kind() override;
  int64_t write_time() override;
  int64_t creation_time() override;
  int64_t access_time() override;
  uint32_t attributes() override;
  bool is_hidden() override;
  int expand_hint() override;

  // The current item (a one-level list), or null.
  const Windows::ITEMIDLIST* item() const { return has_item() ? item_ : nullptr; }

 protected:
  bool has_item() const { return ok() && item_ != nullptr; }
  // Makes `item` (from the shell allocator) current, freeing the previous one.
  void make_current(Windows::ITEMIDLIST* item);
  Windows::ULONG ask(Windows::ULONG flags);
  const Common::WChar* cached_name(Windows::DWORD flags, Common::WString* cache);
  const find_data* details();

  Windows::IShellFolder* folder_;
  Windows::ITEMIDLIST* item_ = nullptr;
  int kind_ = 0;
  Common::WString parsing_name_;
  Common::WString display_name_;
  Windows::ULONG attributes_ = 0;
  Windows::ULONG asked_ = 0;
  Windows::HRESULT attributes_result_ = 0;
  find_data find_data_;
  bool has_find_data_ = false;
};

class win32_shell_dir::normal_iterator : public win32_shell_dir::iterator {
 public:
  // Starts the listing of `folder` (one reference taken over) and stands on its first item.
  explicit normal_iterator(Windows::IShellFolder* folder);
  ~normal_iterator() override;
  bool next() override;

 private:
  Windows::IEnumIDList* list_ = nullptr;
};

#endif  // VELRUN_FS_WIN32_SHELL_DIR_H_
