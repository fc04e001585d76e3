// winnt_dir: the one concrete directory of the layer, over POSIX calls. It lists, finds, opens,
// creates, renames, links and removes entries, answers volume queries and the control requests
// STME, PDRN, SRSQ, CMPR, CRPT, GFST, BKUP and RSTR (its listings answer GRSQ). Failures are module-4 errors
// with the fields "function" (the Windows call the layer documents) and "path" (the full POSIX
// path used).
//
// Texts in drive or UNC form answer the Win32 error of the missing feature (fs/posix_path.h).
#ifndef VELRUN_FS_WINNT_DIR_H_
#define VELRUN_FS_WINNT_DIR_H_

#include <sys/types.h>

#include "fs/win32_dir.h"

class winnt_dir : public win32_dir {
 public:
  class iterator;

  // `path` is a normalised directory path (absolute, ending with '/'). The folder it names is
  // resolved here, once: BKUP and RSTR work below that folder only (see `open_folder`).
  explicit winnt_dir(Common::WString path);

  i_dir::iterator* find_id(const file_identifier* id) override;
  i_dir::iterator* find(const Common::WChar* name) override;
  i_dir::iterator* list() override;
  i_dir::iterator* self_entry() override;
  int compare_ids(const file_identifier* a, const file_identifier* b) const override;
  int drive_kind() override;
  bool disk_space(uint64_t* total, uint64_t* free, uint64_t* available) override;
  bool volume_label(Common::WChar* buffer, uint32_t size) override;
  resolved resolve(const file_identifier* id) override;

  bool remove_file(const Common::WChar* name) override;
  bool rename(const Common::WChar* from, const Common::WChar* to) override;
  bool create_hard_link(const Common::WChar* name, const Common::WChar* existing) override;
  // A symbolic link to the target directory (an existing empty directory of that name is
  // replaced, as a junction would take it over).
  bool create_junction(const Common::WChar* name, const Common::WChar* target, const void* reserved1,
                       uint32_t reserved2) override;
  bool create_dir(const Common::WChar* name, const security_source* security) override;
  bool remove_dir(const Common::WChar* name) override;
  // Applies the source's permission bits.
  bool set_security(const Common::WChar* name, const security_source* security) override;
  // FILE_ATTRIBUTE_READONLY clears or restores the write permissions; other bits are ignored.
  bool set_attributes(const Common::WChar* name, uint32_t attributes) override;

  uint32_t sector_size() override;

  // STME, PDRN, SRSQ, CMPR, CRPT, GFST, BKUP, RSTR; then the win32_dir requests. Listing iterators answer GRSQ.
  void control(control_request* request) override;

  win32_dir* make_dir(const Common::WChar* name) override;
  int create_handle(const Common::WChar* name, const security_source* security, uint32_t access,
                    uint32_t share_mode, uint32_t disposition, uint32_t flags) override;
  // A descriptor of the directory itself (O_PATH), which the watcher watches through inotify.
  int change_handle() override;
  win32_dir* copy() const override;
  bool connect(const Common::WChar* user, const Common::WChar* password, void* window) override;
  bool names_equal(const Common::WChar* a, const Common::WChar* b, uint32_t count) const override;
  bool may_access(const Common::WString& full_path) override;

  // Full path of `name` (no final '/'). False with the outcome set for an empty name or one in
  // Windows form: `invalid_code` (or its translation) with the Win32 code as cause.
  bool full_path(const Common::WChar* name, uint32_t invalid_code, Common::LineTag tag, Common::WString* out);

 private:
  i_dir::iterator* entry_iterator(const Common::WString& full, Common::LineTag tag);
  bool adopt(i_dir::iterator* it);
  // An O_PATH descriptor of this directory's folder, when it is still the folder resolved when the
  // object was made (or, for a folder that did not exist then, at the first call that found it);
  // -1 with the outcome set (`code`, "CreateFileW", `full`) otherwise: a folder swapped since, for a
  // link or another folder, is refused with ERROR_ACCESS_DENIED.
  int open_folder(uint32_t code, Common::LineTag tag, const Common::WString& full);

  bool identified_ = false;  // the folder's device and inode are known
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The root of the family ("/") and the current directory captured at the first call (later
// changes of the process's directory are not seen). Null only when memory runs out.
winnt_dir* open_current_dir();
winnt_dir* open_drives_root();

#endif  // VELRUN_FS_WINNT_DIR_H_
