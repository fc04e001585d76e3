#include "fs/win32_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/system_messages.h"
#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/dir_watcher.h"
#include "fs/file_errors.h"
#include "fs/path_functions.h"
#include "fs/posix_path.h"
#include "fs/win32_file.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/win32_dir.cpp");

using Common::WChar;
using Common::WString;

// An absolute directory from the environment, else `fallback` below $HOME; empty when neither.
WString xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return Common::FromUtf8(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return WString();
  return Common::FromUtf8(home) + u"/" + Common::FromUtf8(fallback);
}

}  // namespace

// Directories that stand in for the special folders.
Common::WString special_dir_path(int kind) {
  switch (kind) {
    case kind_common_app_data: {
      const char* dirs = std::getenv("XDG_DATA_DIRS");
      std::string first = dirs != nullptr ? std::string(dirs).substr(0, std::string(dirs).find(':')) : "";
      if (first.empty() || first[0] != '/') first = "/usr/local/share";
      return Common::FromUtf8(first);
    }
    case kind_app_data:
      return xdg_dir("XDG_CONFIG_HOME", ".config");
    case kind_local_app_data:
      return xdg_dir("XDG_DATA_HOME", ".local/share");
    case kind_temp: {
      const char* tmp = std::getenv("TMPDIR");
      return Common::FromUtf8(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    }
    default:
      return WString();
  }
}

namespace {

// Creates the missing directories of an absolute path, each with mode 0700, as the shell creates
// the user's folders. Answers 0 or the errno of the first failure.
int make_missing_dirs(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (end == std::string::npos) return 0;
  }
}

}  // namespace

// ---- windows_dir ----

int windows_dir::relation(const i_dir* other) const {
  if (other == nullptr) return 2;
  if (other == this) return 0;
  const WChar* other_path = other->path();
  if (other_path == nullptr) return path_.empty() ? 0 : 2;
  return posix_path::relation(path_, other_path);
}

// ---- win32_dir ----

win32_dir::~win32_dir() {
  if (watch_number_ != 0) win32_dir::watch(nullptr);
}

const WChar* win32_dir::id_name(const file_identifier* id) const {
  auto* the_id = dynamic_cast<const the_identifier*>(id);
  return the_id != nullptr ? the_id->name() : nullptr;
}

win32_file* win32_dir::open_handle(const WChar* name, const security_source* security, uint32_t access, bool share,
                                   uint32_t disposition) {
  if (name == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(1), fs_error::kOpen));
    return nullptr;
  }
  // Share modes are accepted and not enforced on this platform.
  const uint32_t share_mode = share ? 7 : access == generic_read ? 1 : 0;
  const int fd = create_handle(name, security, access, share_mode, disposition, file_attribute_normal);
  if (fd < 0) return nullptr;
  auto* file = new (std::nothrow) win32_file(fd);
  if (file == nullptr) {
    ::close(fd);
    set_outcome(fs_error::make(VELRUN_TAG(2), fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return file;
}

si_file* win32_dir::open_file_id(const file_identifier* id, bool share) {
  return open_handle(id_name(id), nullptr, generic_read, share, open_existing);
}

si_file* win32_dir::open_file_entry(i_dir::iterator* entry, bool share) {
  return open_handle(entry != nullptr ? entry->name() : nullptr, nullptr, generic_read, share, open_existing);
}

si_file* win32_dir::open_file(const WChar* name, bool share) {
  return open_handle(name, nullptr, generic_read, share, open_existing);
}

ro_file* win32_dir::open_output(const WChar* name, bool share) {
  return open_handle(name, nullptr, generic_write, share, open_existing);
}

ro_file* win32_dir::open_output_id(const file_identifier* id, bool share) {
  return open_handle(id_name(id), nullptr, generic_write, share, open_existing);
}

ro_file* win32_dir::open_output_entry(i_dir::iterator* entry, bool share) {
  return open_handle(entry != nullptr ? entry->name() : nullptr, nullptr, generic_write, share, open_existing);
}

rio_file* win32_dir::open_io_id(const file_identifier* id, bool share) {
  return open_handle(id_name(id), nullptr, generic_read | generic_write, share, open_existing);
}

rio_file* win32_dir::open_io_entry(i_dir::iterator* entry, bool share) {
  return open_handle(entry != nullptr ? entry->name() : nullptr, nullptr, generic_read | generic_write, share,
                     open_existing);
}

rio_file* win32_dir::open_io(const WChar* name, bool share) {
  return open_handle(name, nullptr, generic_read | generic_write, share, open_existing);
}

rio_file* win32_dir::create_io(const WChar* name, bool share, const security_source* security) {
  return open_handle(name, security, generic_read | generic_write, share, create_always);
}

i_dir* win32_dir::open_dir_id(const file_identifier* id) {
  const WChar* name = id_name(id);
  if (name == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(3), fs_error::kOpen));
    return nullptr;
  }
  return open_dir(name);
}

i_dir* win32_dir::open_dir_entry(i_dir::iterator* entry) {
  const WChar* name = entry != nullptr ? entry->name() : nullptr;
  if (name == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(4), fs_error::kOpen));
    return nullptr;
  }
  return open_dir(name);
}

i_dir* win32_dir::open_dir(const WChar* name) { return make_dir(name); }

i_dir* win32_dir::open_dir_path(const WChar** path) { return open_slash_path(this, path); }

i_dir* open_slash_path(i_dir* dir, const WChar** path) {
  const WChar* last = nullptr;
  for (const WChar* p = *path; *p != 0; ++p)
    if (*p == u'/') last = p;
  if (last == nullptr) return dir->open_dir(u".");
  const WString directory(*path, static_cast<size_t>(last - *path + 1));
  i_dir* opened = dir->open_dir(directory.c_str());
  if (opened != nullptr) *path = last + 1;
  return opened;
}

i_dir* win32_dir::open_special(int kind) {
  if (kind == kind_computer) return make_dir(u"/");
  if (kind != kind_common_app_data && kind != kind_app_data && kind != kind_local_app_data && kind != kind_temp)
    return i_dir::open_special(kind);
  const WString path = special_dir_path(kind);
  if (path.empty()) {
    set_outcome(fs_error::make(VELRUN_TAG(5), fs_error::kOpen));
    return nullptr;
  }
  // The user's own folders are created when missing; the shared and temporary ones are not.
  if (kind == kind_app_data || kind == kind_local_app_data) {
    if (const int err = make_missing_dirs(Common::ToUtf8(path))) {
      set_outcome(fs_error::function_path(VELRUN_TAG(12), fs_error::kCreate, "SHGetFolderPathW", path,
                                          Common::Win32FromErrno(err)));
      return nullptr;
    }
  }
  return make_dir(path.c_str());
}

i_dir::iterator* win32_dir::drive_iterator() {
  auto* it = new (std::nothrow) letter_iterator(0);
  if (it == nullptr) set_outcome(fs_error::make(VELRUN_TAG(6), fs_error::kNoMemory));
  return it;
}

bool win32_dir::watch(change_handler* handler) {
  if (handler == nullptr) {
    watch_number_ = watch_update(watch_number_, -1, nullptr, nullptr);
    clear_error();
    return true;
  }
  int handle = -1;
  if (watch_number_ == 0) {
    handle = change_handle();
    if (handle < 0) return false;
  }
  const uint32_t number = watch_update(watch_number_, handle, this, handler);
  watch_number_ = number;
  if (number == 0) {
    set_outcome(fs_error::make(VELRUN_TAG(7), fs_error::kRead));
    return false;
  }
  clear_error();
  return true;
}

void win32_dir::rearm_watch() {
  if (watch_number_ != 0) watch_rearm(watch_number_);
}

win32_nocache_file* win32_dir::open_nocache(const WChar* name, int disposition, bool share) {
  if (sector_size_ == 0 || !posix_path::valid_name(name)) {
    set_not_supported(VELRUN_TAG(8));
    return nullptr;
  }
  const uint32_t dispositions[] = {create_always, open_existing, open_always};
  const uint32_t system_disposition = disposition >= 0 && disposition <= 2 ? dispositions[disposition] : 0;
  const int fd = create_handle(name, nullptr, generic_read | generic_write, share ? 7 : 0, system_disposition,
                               file_flag_no_buffering | file_attribute_normal);
  if (fd < 0) return nullptr;
  auto* file = new (std::nothrow) win32_nocache_file(fd, sector_size_);
  if (file == nullptr) {
    ::close(fd);
    set_outcome(fs_error::make(VELRUN_TAG(9), fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return file;
}

void win32_dir::control(control_request* request) {
  switch (request->code) {
    case control_spwd: {
      auto* r = static_cast<spwd_request*>(request);
      if (r->target == nullptr || r->target->path() == nullptr) {
        connect(r->user, r->password, owner_window());
        return;
      }
      win32_dir* target = make_dir(r->target->path());
      if (target == nullptr) return;
      target->connect(r->user, r->password, owner_window());
      set_outcome(target->error());
      delete target;
      return;
    }
    case control_gsyp:
      static_cast<gsyp_request*>(request)->path = path();
      clear_error();
      return;
    case control_ncdr:
      static_cast<ncdr_request*>(request)->dir = this;
      clear_error();
      return;
    default:
      i_dir::control(request);
  }
}

// ---- iterators ----

const WChar* win32_dir::iterator::name() { return has_entry() ? data_.name.c_str() : nullptr; }
uint64_t win32_dir::iterator::size() { return has_entry() ? data_.size : 0; }
int64_t win32_dir::iterator::write_time() { return has_entry() ? data_.write_time : 0; }
int64_t win32_dir::iterator::creation_time() { return has_entry() ? data_.creation_time : 0; }
int64_t win32_dir::iterator::access_time() { return has_entry() ? data_.access_time : 0; }
uint32_t win32_dir::iterator::attributes() { return has_entry() ? data_.attributes : 0xFFFFFFFF; }
bool win32_dir::iterator::is_hidden() { return has_entry() && (data_.attributes & file_attribute_hidden) != 0; }
int win32_dir::iterator::expand_hint() { return network_ ? 2 : 1; }

win32_dir::letter_iterator::letter_iterator(uint32_t mask) : mask_(mask), letter_(u'A' - 1), name_{0, u':', 0} {}

bool win32_dir::letter_iterator::next() {
  if (failed()) return false;
  for (++letter_; letter_ <= u'Z'; ++letter_)
    if ((mask_ >> (letter_ - u'A') & 1) != 0) {
      name_[0] = letter_;
      return true;
    }
  return fail(fs_error::make(VELRUN_TAG(10), fs_error::kEndOfFile));
}

bool win32_dir::letter_iterator::seek(WChar letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<WChar>(letter - 32);
  letter_ = letter;
  name_[0] = letter;
  if (letter < u'A' || letter > u'Z' || (mask_ >> (letter - u'A') & 1) == 0)
    return fail(fs_error::make(VELRUN_TAG(11), fs_error::kEndOfFile));
  return true;
}

file_identifier* win32_dir::letter_iterator::id() {
  if (!current()) return nullptr;
  const uint8_t extra[3] = {static_cast<uint8_t>(letter_), ':', 0};
  return the_identifier::create(name_, extra, 3);
}

const WChar* win32_dir::letter_iterator::name() { return current() ? name_ : nullptr; }

// No drive letters exist here; a drive that did would be a fixed one.
int win32_dir::letter_iterator::kind() { return current() ? kind_fixed : 0; }
