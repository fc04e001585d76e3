#include "fs/winnt_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "common/system_messages.h"
#include "common/text.h"
#include "fs/backup.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"
#include "fs/posix_path.h"
#include "windows/file_security.h"
#include "windows/token.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/winnt_dir.cpp");

using Common::WChar;
using Common::WString;

constexpr uint32_t kTagSymlink = 0xA000000C;
constexpr uint32_t kTagMountPoint = 0xA0000003;
constexpr uint32_t kTagCsv = 0x80000009;
constexpr uint32_t kNameSurrogate = 0x20000000;
constexpr uint32_t kErrorInvalidName = Common::Win32::kInvalidName;
constexpr uint32_t kErrorInvalidSecurityDescriptor = 1338;  // ERROR_INVALID_SECURITY_DESCR

int64_t to_ms(const struct statx_timestamp& t) {
  if (t.tv_sec == 0 && t.tv_nsec == 0) return 0;
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int read_find_data(int dirfd, const char* path, const WString& name, find_data* d) {
  struct statx sx;
  if (::statx(dirfd, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return errno;
  d->name = name;
  d->attributes = 0;
  d->reparse_tag = 0;
  bool directory = S_ISDIR(sx.stx_mode);
  if (S_ISLNK(sx.stx_mode)) {
    d->attributes |= file_attribute_reparse_point;
    d->reparse_tag = kTagSymlink;
    struct stat target;
    if (::fstatat(dirfd, path, &target, 0) == 0 && S_ISDIR(target.st_mode)) directory = true;
  } else if (directory && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
             (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    d->attributes |= file_attribute_reparse_point;
    d->reparse_tag = kTagMountPoint;
  }
  if (directory)
    d->attributes |= file_attribute_directory;
  else if ((sx.stx_mode & 0222) == 0)
    d->attributes |= file_attribute_readonly;
  if (!name.empty() && name[0] == u'.') d->attributes |= file_attribute_hidden;
  if (d->attributes == 0) d->attributes = file_attribute_normal;
  d->size = directory ? 0 : sx.stx_size;
  d->allocated = sx.stx_blocks * 512;
  d->write_time = to_ms(sx.stx_mtime);
  d->access_time = to_ms(sx.stx_atime);
  d->creation_time = (sx.stx_mask & STATX_BTIME) != 0 ? to_ms(sx.stx_btime) : 0;
  d->links = sx.stx_nlink;
  d->index = sx.stx_ino;
  d->uid = sx.stx_uid;
  return 0;
}

namespace {

uint32_t win32_of(int err) { return Common::Win32FromErrno(err); }

// ENOENT names no part of the path: the entry is missing when its directory exists, else the path.
uint32_t missing_code(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? Common::Win32::kFileNotFound
                                                                   : Common::Win32::kPathNotFound;
}

// The Win32 code of a failed call on `path`.
uint32_t path_win32(int err, const std::string& path) {
  return err == ENOENT ? missing_code(path) : win32_of(err);
}

// The permission bits a security source gives; false with `error` set when it gives none usable.
bool security_mode(const security_source* source, uint32_t* mode, Common::Error* error, Common::LineTag tag) {
  if (source == nullptr) return true;
  security_attributes* attributes = source->make(source);
  if (attributes == nullptr) {
    *error = fs_error::make(tag, fs_error::kNoMemory);
    return false;
  }
  const uint32_t status = source->status(attributes);
  if (status != 0) {
    source->free(attributes);
    *error = fs_error::function(tag, fs_error::kAccessDenied, "GetSecurityAttributes", status);
    return false;
  }
  *mode = attributes->mode & 07777;
  source->free(attributes);
  return true;
}

// Type of the file system holding `path`, from the mount table (longest matching mount point).
bool file_system_name(const std::string& path, std::string* type) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return false;
  const std::string target = resolved;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, fstype, rest;
  size_t best = 0;
  bool found = false;
  while (mounts >> device >> point >> fstype && std::getline(mounts, rest)) {
    std::string unescaped;  // the table writes blanks and the like as \ooo
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped.push_back(static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        unescaped.push_back(point[i]);
      }
    }
    const bool inside = unescaped == "/" || target == unescaped ||
                        (target.compare(0, unescaped.size(), unescaped) == 0 && target[unescaped.size()] == '/');
    if (inside && unescaped.size() >= best) {
      best = unescaped.size();
      *type = fstype;
      found = true;
    }
  }
  return found;
}

}  // namespace

// ---- winnt_dir::iterator ----

class winnt_dir::iterator : public win32_dir::iterator {
 public:
  // `directory` is the full path of the listed directory or of the entry's parent, with '/'.
  explicit iterator(WString directory) : directory_(std::move(directory)) {}
  ~iterator() override {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  // A listing of the directory part; positioned on the first entry, or at the end (0x40002).
  void open_listing(Common::LineTag tag) {
    const WString search = posix_path::entry_path(directory_);
    const std::string native = posix_path::native(search);
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      dir_ = ::fdopendir(fd);
      if (dir_ == nullptr) ::close(fd);
    }
    if (dir_ == nullptr) {
      // A missing directory is not an empty listing: the path was not found.
      const uint32_t win32 = errno == ENOENT ? Common::Win32::kPathNotFound : win32_of(errno);
      fail(fs_error::function_path(tag, fs_error::kOpen, "FindFirstFileW", search, win32));
      return;
    }
    advance();
  }

  // The one entry named by `full` (a full path).
  void open_single(const WString& full, Common::LineTag tag) {
    const size_t slash = full.rfind(u'/');
    const WString name = full.substr(slash + 1);
    const std::string native = posix_path::native(full);
    const int err = read_find_data(AT_FDCWD, native.c_str(), name, &data_);
    if (err != 0) {
      fail(fs_error::function_path(tag, fs_error::kOpen, "FindFirstFileW", full, path_win32(err, native)));
      return;
    }
    has_entry_ = true;
  }

  bool next() override {
    if (failed()) return false;
    if (dir_ == nullptr) return fail(fs_error::make(VELRUN_TAG(1), fs_error::kEndOfFile));
    return advance();
  }

  file_identifier* id() override { return has_entry() ? the_identifier::create(data_.name.c_str()) : nullptr; }

  uint64_t allocated_size() override { return has_entry() ? data_.allocated : 0; }

  int kind() override {
    if (!has_entry()) return 0;
    const uint32_t a = data_.attributes;
    const bool directory = (a & file_attribute_directory) != 0;
    if ((a & file_attribute_reparse_point) != 0 && (a & file_attribute_offline) == 0) {
      if (data_.reparse_tag == kTagSymlink) return directory ? kind_dir_link : kind_file_link;
      if (data_.reparse_tag == kTagCsv) return kind_csv;
      if (directory && (data_.reparse_tag & kNameSurrogate) != 0) return kind_mount_point;
    }
    return directory ? kind_directory : kind_file;
  }

  const WChar* owner() override {
    if (!has_entry()) return nullptr;
    if (owner_.empty()) owner_ = Common::WidenBytes("S-1-22-1-" + std::to_string(data_.uid));
    return owner_.c_str();
  }

  uint32_t link_count() override { return has_entry() ? data_.links : 1; }
  uint64_t file_index() override { return has_entry() ? data_.index : 0; }

  // GRSQ: the security of the current entry as a new blob; other requests as the base.
  void control(control_request* request) override {
    if (request->code != control_grsq) {
      win32_dir::iterator::control(request);
      return;
    }
    auto* r = static_cast<grsq_request*>(request);
    r->blob = nullptr;
    r->size = 0;
    if (!has_entry()) return;
    const WString full = directory_ + data_.name;
    Windows::file_security_snapshot snapshot;
    snapshot.read(full.c_str());
    std::unique_ptr<uint8_t[]> blob;
    try {
      r->size = snapshot.serialize(blob);
    } catch (const std::bad_alloc&) {
      fail(fs_error::make(VELRUN_TAG(6), fs_error::kNoMemory));
      return;
    }
    r->blob = blob.release();
  }

  // The stored text of a symbolic link, relative ones as they are; mount points have none here.
  const WChar* link_target() override {
    if (!has_entry() || data_.reparse_tag != kTagSymlink) return nullptr;
    if (!link_read_) {
      const WString full = directory_ + data_.name;
      const std::string native = posix_path::native(full);
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlink(native.c_str(), &target[0], target.size());
      if (n < 0) {
        fail(fs_error::function_path(VELRUN_TAG(2), fs_error::kOpen, "FSCTL_GET_REPARSE_POINT", full,
                                     win32_of(errno)));
        return nullptr;
      }
      target.resize(static_cast<size_t>(n));
      link_target_ = Common::FromUtf8(target);
      link_read_ = true;
    }
    return link_target_.c_str();
  }

 private:
  bool advance() {
    owner_.clear();
    link_target_.clear();
    link_read_ = false;
    has_entry_ = false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0)
          return fail(fs_error::function_path(VELRUN_TAG(3), fs_error::kRead, "FindNextFileW",
                                              posix_path::entry_path(directory_), win32_of(errno)));
        return fail(fs_error::make(VELRUN_TAG(4), fs_error::kEndOfFile));
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const int err = read_find_data(::dirfd(dir_), name.c_str(), Common::FromUtf8(name), &data_);
      if (err == ENOENT) continue;  // removed since the listing read it
      if (err != 0)
        return fail(fs_error::function_path(VELRUN_TAG(5), fs_error::kRead, "FindNextFileW",
                                            directory_ + Common::FromUtf8(name), win32_of(err)));
      has_entry_ = true;
      return true;
    }
  }

  WString directory_;
  DIR* dir_ = nullptr;
  WString owner_;
  WString link_target_;
  bool link_read_ = false;
};

// ---- winnt_dir ----

winnt_dir::winnt_dir(WString path) : win32_dir(std::move(path)) {
  struct stat st;
  if (::stat(posix_path::native(dir_path()).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    identified_ = true;
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

int winnt_dir::open_folder(uint32_t code, Common::LineTag tag, const WString& full) {
  const int fd = ::open(posix_path::native(dir_path()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  uint32_t win32 = 0;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    win32 = win32_of(errno);
  } else if (!identified_) {
    identified_ = true;
    device_ = st.st_dev;
    inode_ = st.st_ino;
  } else if (st.st_dev != device_ || st.st_ino != inode_) {
    win32 = Common::Win32::kAccessDenied;
  }
  if (win32 == 0) return fd;
  if (fd >= 0) ::close(fd);
  set_outcome(fs_error::function_path(tag, code, "CreateFileW", full, win32));
  return -1;
}

bool winnt_dir::full_path(const WChar* name, uint32_t invalid_code, Common::LineTag tag, WString* out) {
  uint32_t win32 = kErrorInvalidName;
  WString normalised;
  if (name != nullptr && name[0] != 0) {
    win32 = posix_path::windows_form_error(name);
    if (win32 == 0 && posix_path::normalise(dir_path(), name, &normalised)) {
      *out = posix_path::entry_path(normalised);
      return true;
    }
    if (win32 == 0) win32 = kErrorInvalidName;
  }
  // A name this layer refuses keeps the operation's code; a missing feature reads as its error.
  Common::Error error =
      fs_error::make(tag, win32 == kErrorInvalidName ? invalid_code : fs_error::translate(win32, invalid_code));
  error.AddWin32Cause(win32);
  set_outcome(error);
  return false;
}

bool winnt_dir::adopt(i_dir::iterator* it) {
  if (it->failed()) {
    set_outcome(it->error());
    delete it;
    return false;
  }
  clear_error();
  return true;
}

i_dir::iterator* winnt_dir::entry_iterator(const WString& full, Common::LineTag tag) {
  const size_t slash = full.rfind(u'/');
  auto* it = new (std::nothrow) iterator(full.substr(0, slash + 1));
  if (it == nullptr) {
    set_outcome(fs_error::make(tag, fs_error::kNoMemory));
    return nullptr;
  }
  it->open_single(full, tag);
  return adopt(it) ? it : nullptr;
}

win32_dir* winnt_dir::make_dir(const WChar* name) {
  WString full;
  if (!full_path(name, fs_error::kOpen, VELRUN_TAG(10), &full)) return nullptr;
  if (full != u"/") full.push_back(u'/');
  auto* dir = new (std::nothrow) winnt_dir(std::move(full));
  if (dir == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(11), fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return dir;
}

int winnt_dir::create_handle(const WChar* name, const security_source* security, uint32_t access, uint32_t,
                             uint32_t disposition, uint32_t flags) {
  const bool creating = disposition == create_always;
  const uint32_t code = creating ? fs_error::kCreate : fs_error::kOpen;
  const char* function = !creating                             ? "OpenFileW"
                         : (flags & file_flag_no_buffering) != 0 ? "CreateFileNoCacheW"
                                                                 : "CreateFileW";
  WString full;
  if (!full_path(name, code, VELRUN_TAG(12), &full)) return -1;
  uint32_t mode = 0666;
  Common::Error error;
  if (!security_mode(security, &mode, &error, VELRUN_TAG(13))) {
    set_outcome(error);
    return -1;
  }
  int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // never block on a FIFO; cleared below
  if ((access & generic_read) != 0 && (access & generic_write) != 0)
    oflags |= O_RDWR;
  else if ((access & generic_write) != 0)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  switch (disposition) {
    case create_new: oflags |= O_CREAT | O_EXCL; break;
    case create_always: oflags |= O_CREAT | O_TRUNC; break;
    case open_existing: break;
    case open_always: oflags |= O_CREAT; break;
    default:
      set_outcome(fs_error::function_path(VELRUN_TAG(14), code, function, full, Common::Win32::kInvalidParameter));
      return -1;
  }
  if ((flags & file_flag_no_buffering) != 0) oflags |= O_DIRECT;
  const std::string native = posix_path::native(full);
  int fd = ::open(native.c_str(), oflags, mode);
  if (fd < 0 && errno == EINVAL && (oflags & O_DIRECT) != 0) {
    // File systems without direct I/O (tmpfs) still get the whole-sector writes of the file.
    fd = ::open(native.c_str(), oflags & ~O_DIRECT, mode);
  }
  if (fd < 0) {
    // Opening a directory as a file is denied, as on Windows.
    const uint32_t win32 = errno == EISDIR ? Common::Win32::kAccessDenied : path_win32(errno, native);
    set_outcome(fs_error::function_path(VELRUN_TAG(15), code, function, full, win32));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    set_outcome(fs_error::function_path(VELRUN_TAG(16), code, function, full, Common::Win32::kAccessDenied));
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int winnt_dir::change_handle() {
  const WString full = posix_path::entry_path(dir_path());
  const int fd = ::open(posix_path::native(full).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const uint32_t win32 = errno == ENOENT ? Common::Win32::kPathNotFound : win32_of(errno);
    set_outcome(
        fs_error::function_path(VELRUN_TAG(17), fs_error::kOpen, "FindFirstChangeNotificationW", full, win32));
    return -1;
  }
  return fd;
}

win32_dir* winnt_dir::copy() const {
  auto* copied = new (std::nothrow) winnt_dir(dir_path());
  if (copied != nullptr) {
    copied->identified_ = identified_;
    copied->device_ = device_;
    copied->inode_ = inode_;
  }
  return copied;
}

// No network connections exist on this platform: every directory is local.
bool winnt_dir::connect(const WChar*, const WChar*, void*) {
  set_not_supported(VELRUN_TAG(19));
  return false;
}

bool winnt_dir::names_equal(const WChar* a, const WChar* b, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool winnt_dir::may_access(const WString&) { return true; }

i_dir::iterator* winnt_dir::find_id(const file_identifier* id) {
  const WChar* name = id_name(id);
  WString full;
  if (!full_path(name, fs_error::kOpen, VELRUN_TAG(20), &full)) return nullptr;
  return entry_iterator(full, VELRUN_TAG(21));
}

i_dir::iterator* winnt_dir::find(const WChar* name) {
  if (!posix_path::valid_name(name) && posix_path::windows_form_error(name != nullptr ? name : u"") == 0) {
    Common::Error error = fs_error::make(VELRUN_TAG(22), fs_error::kOpen);
    error.AddWin32Cause(kErrorInvalidName);
    set_outcome(error);
    return nullptr;
  }
  WString full;
  if (!full_path(name, fs_error::kOpen, VELRUN_TAG(23), &full)) return nullptr;
  return entry_iterator(full, VELRUN_TAG(24));
}

i_dir::iterator* winnt_dir::list() {
  auto* it = new (std::nothrow) iterator(dir_path());
  if (it == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(25), fs_error::kNoMemory));
    return nullptr;
  }
  it->open_listing(VELRUN_TAG(26));
  if (it->failed() && it->error().GetCode() != fs_error::kEndOfFile) {
    adopt(it);
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* winnt_dir::self_entry() {
  if (dir_path() == u"/") {
    auto* it = new (std::nothrow) windows_dir::root_iterator();
    if (it == nullptr) {
      set_outcome(fs_error::make(VELRUN_TAG(27), fs_error::kNoMemory));
      return nullptr;
    }
    clear_error();
    return it;
  }
  return entry_iterator(posix_path::entry_path(dir_path()), VELRUN_TAG(28));
}

int winnt_dir::compare_ids(const file_identifier* a, const file_identifier* b) const {
  const WChar* x = id_name(a);
  const WChar* y = id_name(b);
  if (x == nullptr || y == nullptr) return x == y ? 0 : 1;
  const int c = Common::WStringView(x).compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int winnt_dir::drive_kind() {
  struct statfs fs;
  if (::statfs(posix_path::native(dir_path()).c_str(), &fs) != 0) return kind_unknown_drive;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
      return kind_remote;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return kind_ramdisk;
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return kind_cdrom;
    default:
      return kind_fixed;
  }
}

bool winnt_dir::disk_space(uint64_t* total, uint64_t* free, uint64_t* available) {
  *total = *free = *available = 0;
  const WString full = posix_path::entry_path(dir_path());
  struct statvfs vfs;
  if (::statvfs(posix_path::native(full).c_str(), &vfs) != 0) {
    set_outcome(fs_error::function_path(VELRUN_TAG(29), fs_error::kRead, "GetDiskFreeSpaceExW", full, win32_of(errno)));
    return false;
  }
  *total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  *free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  *available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  clear_error();
  return true;
}

// Volumes carry no label this layer can read.
bool winnt_dir::volume_label(WChar* buffer, uint32_t size) {
  if (size != 0) buffer[0] = 0;
  set_outcome(fs_error::function_path(VELRUN_TAG(30), fs_error::kRead, "GetVolumeInformationW",
                                      posix_path::entry_path(dir_path()), Common::Win32::kNotSupported));
  return false;
}

uint32_t winnt_dir::sector_size() {
  struct statvfs vfs;
  sector_size_ = 512;
  if (::statvfs(posix_path::native(posix_path::entry_path(dir_path())).c_str(), &vfs) == 0 && vfs.f_bsize != 0)
    sector_size_ = static_cast<uint32_t>(vfs.f_bsize);
  return sector_size_;
}

i_dir::resolved winnt_dir::resolve(const file_identifier* id) {
  if (id != nullptr) {
    i_dir::iterator* it = find_id(id);
    if (it == nullptr) return {nullptr, nullptr};
    const WChar* target = it->link_target();
    if (target != nullptr) {
      const WString text = target;
      delete it;
      const WChar* last = text.c_str();
      i_dir* dir = open_dir_path(&last);
      if (dir == nullptr) return {nullptr, nullptr};
      file_identifier* new_id = the_identifier::create(last);
      if (new_id == nullptr) {
        delete dir;
        set_outcome(fs_error::make(VELRUN_TAG(31), fs_error::kNoMemory));
        return {nullptr, nullptr};
      }
      return {dir, new_id};
    }
    const bool failed_entry = it->failed();
    if (failed_entry) set_outcome(it->error());
    delete it;
    if (failed_entry) return {nullptr, nullptr};
  }
  i_dir::iterator* self = self_entry();
  if (self == nullptr) return {nullptr, nullptr};
  const WChar* target = self->link_target();
  if (target != nullptr) {
    // A relative target is relative to the directory that holds this one.
    const WString text = target[0] == u'/' ? WString(target) : u"../" + WString(target);
    delete self;
    i_dir* dir = open_dir(text.c_str());
    if (dir == nullptr) return {nullptr, nullptr};
    file_identifier* clone = nullptr;
    if (id != nullptr && (clone = id->clone()) == nullptr) {
      delete dir;
      set_outcome(fs_error::make(VELRUN_TAG(32), fs_error::kNoMemory));
      return {nullptr, nullptr};
    }
    return {dir, clone};
  }
  delete self;
  return i_dir::resolve(id);
}

bool winnt_dir::remove_file(const WChar* name) {
  WString full;
  if (!full_path(name, fs_error::kDelete, VELRUN_TAG(33), &full)) return false;
  const std::string native = posix_path::native(full);
  if (::unlink(native.c_str()) == 0) {
    clear_error();
    return true;
  }
  // A directory is not a file: denied, as on Windows.
  const uint32_t win32 = errno == EISDIR ? Common::Win32::kAccessDenied : path_win32(errno, native);
  Common::Error error = fs_error::function_path(VELRUN_TAG(34), fs_error::kDelete, "DeleteFileW", full, win32);
  if (error.GetCode() == fs_error::kAccessDenied) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0 && errno == ENOENT) {
      Common::Error missing = fs_error::make(VELRUN_TAG(35), fs_error::kNotFound);
      missing.SetCause(error);
      error = missing;
    }
  }
  set_outcome(error);
  return false;
}

bool winnt_dir::rename(const WChar* from, const WChar* to) {
  WString source, target;
  if (!full_path(from, fs_error::kRename, VELRUN_TAG(36), &source) ||
      !full_path(to, fs_error::kRename, VELRUN_TAG(37), &target))
    return false;
  const std::string a = posix_path::native(source);
  const std::string b = posix_path::native(target);
  // Never replaces an existing entry, as MoveFileW does not.
  int r = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
  if (r != 0 && errno == EINVAL) {
    struct stat st;
    if (::lstat(b.c_str(), &st) == 0)
      errno = EEXIST;
    else
      r = ::rename(a.c_str(), b.c_str());
  }
  if (r != 0) {
    set_outcome(fs_error::function_path(VELRUN_TAG(38), fs_error::kRename, "MoveFileW", source, path_win32(errno, a)));
    return false;
  }
  clear_error();
  return true;
}

bool winnt_dir::create_hard_link(const WChar* name, const WChar* existing) {
  WString link_path, existing_path;
  if (!full_path(name, fs_error::kCreate, VELRUN_TAG(39), &link_path) ||
      !full_path(existing, fs_error::kCreate, VELRUN_TAG(40), &existing_path))
    return false;
  if (::link(posix_path::native(existing_path).c_str(), posix_path::native(link_path).c_str()) != 0) {
    set_outcome(fs_error::function_path(VELRUN_TAG(41), fs_error::kCreate, "CreateHardLinkW", link_path,
                                        win32_of(errno)));
    return false;
  }
  clear_error();
  return true;
}

bool winnt_dir::create_junction(const WChar* name, const WChar* target, const void*, uint32_t) {
  WString link_path, target_path;
  if (!full_path(name, fs_error::kCreate, VELRUN_TAG(42), &link_path) ||
      !full_path(target, fs_error::kCreate, VELRUN_TAG(43), &target_path))
    return false;
  const std::string link_native = posix_path::native(link_path);
  const std::string target_native = posix_path::native(target_path);
  int r = ::symlink(target_native.c_str(), link_native.c_str());
  if (r != 0 && errno == EEXIST) {
    // An existing empty directory becomes the link, as a junction takes it over.
    struct stat st;
    if (::lstat(link_native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(link_native.c_str()) == 0)
      r = ::symlink(target_native.c_str(), link_native.c_str());
    else
      errno = EEXIST;
  }
  if (r != 0) {
    set_outcome(fs_error::function_path(VELRUN_TAG(44), fs_error::kCreate, "CreateDirectoryW", link_path,
                                        win32_of(errno)));
    return false;
  }
  clear_error();
  return true;
}

bool winnt_dir::create_dir(const WChar* name, const security_source* security) {
  WString full;
  if (!full_path(name, fs_error::kCreate, VELRUN_TAG(45), &full)) return false;
  uint32_t mode = 0777;
  Common::Error error;
  if (!security_mode(security, &mode, &error, VELRUN_TAG(46))) {
    set_outcome(error);
    return false;
  }
  const std::string native = posix_path::native(full);
  if (::mkdir(native.c_str(), mode) != 0) {
    set_outcome(
        fs_error::function_path(VELRUN_TAG(47), fs_error::kCreate, "CreateDirectoryW", full, path_win32(errno, native)));
    return false;
  }
  clear_error();
  return true;
}

bool winnt_dir::remove_dir(const WChar* name) {
  WString full;
  if (!full_path(name, fs_error::kDelete, VELRUN_TAG(48), &full)) return false;
  const std::string native = posix_path::native(full);
  if (::rmdir(native.c_str()) != 0) {
    set_outcome(
        fs_error::function_path(VELRUN_TAG(49), fs_error::kDelete, "RemoveDirectoryW", full, path_win32(errno, native)));
    return false;
  }
  clear_error();
  return true;
}

bool winnt_dir::set_security(const WChar* name, const security_source* security) {
  WString full;
  if (!full_path(name, fs_error::kCreate, VELRUN_TAG(50), &full)) return false;
  if (security == nullptr) {
    clear_error();
    return true;
  }
  uint32_t mode = 0;
  Common::Error error;
  if (!security_mode(security, &mode, &error, VELRUN_TAG(51))) {
    set_outcome(error);
    return false;
  }
  if (::chmod(posix_path::native(full).c_str(), mode) != 0) {
    set_outcome(fs_error::function_path(VELRUN_TAG(52), fs_error::kWrite, "SetFileSecurityW", full, win32_of(errno)));
    return false;
  }
  clear_error();
  return true;
}

bool winnt_dir::set_attributes(const WChar* name, uint32_t attributes) {
  WString full;
  if (!full_path(name, fs_error::kCreate, VELRUN_TAG(53), &full)) return false;
  const std::string native = posix_path::native(full);
  struct stat st;
  int r = ::stat(native.c_str(), &st);
  if (r == 0) {
    mode_t mode = st.st_mode & 07777;
    if ((attributes & file_attribute_readonly) != 0)
      mode &= ~static_cast<mode_t>(0222);
    else if ((mode & 0222) == 0)
      mode |= S_IWUSR;
    r = mode == (st.st_mode & 07777) ? 0 : ::chmod(native.c_str(), mode);
  }
  if (r != 0) {
    set_outcome(fs_error::function_path(VELRUN_TAG(54), fs_error::kWrite, "SetFileAttributesW", full, win32_of(errno)));
    return false;
  }
  clear_error();
  return true;
}

void winnt_dir::control(control_request* request) {
  switch (request->code) {
    case control_stme: {
      auto* r = static_cast<stme_request*>(request);
      WString full;
      if (!full_path(r->name, fs_error::kOpen, VELRUN_TAG(55), &full)) return;
      timespec times[2];
      for (int i = 0; i < 2; ++i) {
        const int64_t ms = i == 0 ? r->access_time : r->write_time;
        times[i] = ms == 0 ? timespec{0, UTIME_OMIT}
                           : timespec{static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0)),
                                      static_cast<long>(((ms % 1000) + 1000) % 1000 * 1000000)};
      }
      // The creation time cannot be set here; success leaves the outcome as it was.
      if (::utimensat(AT_FDCWD, posix_path::native(full).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
          set_outcome(fs_error::function_path(VELRUN_TAG(56), fs_error::kOpen, "OpenFileW", full, win32_of(errno)));
        else
          set_outcome(fs_error::function(VELRUN_TAG(57), fs_error::kWrite, "SetFileTime", win32_of(errno)));
      }
      return;
    }
    case control_pdrn: {
      auto* r = static_cast<pdrn_request*>(request);
      WString source, target;
      if (!full_path(r->source, fs_error::kRename, VELRUN_TAG(58), &source)) return;
      if (r->target != nullptr && !full_path(r->target, fs_error::kRename, VELRUN_TAG(59), &target)) return;
      // Nothing is renamed or deleted at the next restart on this platform.
      set_outcome(fs_error::function_path(VELRUN_TAG(60), fs_error::kRename, "MoveFileExW", source,
                                          Common::Win32::kNotSupported));
      return;
    }
    case control_srsq: {
      auto* r = static_cast<srsq_request*>(request);
      WString full;
      if (!full_path(r->name, fs_error::kCreate, VELRUN_TAG(65), &full)) return;
      Windows::file_security_snapshot snapshot;
      uint32_t win32 = snapshot.deserialize(r->blob, r->size) ? 0 : kErrorInvalidSecurityDescriptor;
      if (win32 == 0) win32 = snapshot.apply(full.c_str());
      // A part that could not be written is reported, not dropped.
      if (win32 != 0) {
        set_outcome(fs_error::function_path(VELRUN_TAG(66), fs_error::kWrite, "SetFileSecurityW", full, win32));
        return;
      }
      clear_error();
      return;
    }
    case control_bkup:
    case control_rstr: {
      const bool backup = request->code == control_bkup;
      const WChar* name = backup ? static_cast<bkup_request*>(request)->name : static_cast<rstr_request*>(request)->name;
      const uint32_t invalid_code = backup ? fs_error::kOpen : fs_error::kCreate;
      // One entry of this directory, as `find` takes: no name that climbs out of it or starts elsewhere.
      if (name != nullptr && !posix_path::valid_name(name)) {
        set_outcome(fs_error::invalid_name(VELRUN_TAG(68), invalid_code, name));
        return;
      }
      WString full;
      if (!full_path(name, invalid_code, VELRUN_TAG(67), &full)) return;
      const std::string native = posix_path::native(full);
      const std::string leaf = native.substr(native.rfind('/') + 1);
      // The folder is looked up as the operation would (with its capabilities), then never again.
      int folder;
      {
        std::unique_ptr<Windows::capability_scope> privileges(
            backup ? new Windows::capability_scope({CAP_DAC_READ_SEARCH})
                   : new Windows::capability_scope({CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER}));
        folder = open_folder(invalid_code, VELRUN_TAG(69), full);
      }
      if (folder < 0) return;
      if (backup) {
        auto* r = static_cast<bkup_request*>(request);
        set_outcome(backup_file(folder, leaf, full, bkup_payload{r->sinks, r->progress, r->flags}));
      } else {
        auto* r = static_cast<rstr_request*>(request);
        set_outcome(restore_file(folder, leaf, full, rstr_payload{r->source, r->progress, r->flags}));
      }
      return;
    }
    case control_cmpr:
      set_outcome(fs_error::function_path(VELRUN_TAG(61), fs_error::kNotSupported, "FSCTL_SET_COMPRESSION",
                                          posix_path::entry_path(dir_path()), Common::Win32::kNotSupported));
      return;
    case control_crpt: {
      auto* r = static_cast<crpt_request*>(request);
      WString full;
      if (!full_path(r->name, fs_error::kOpen, VELRUN_TAG(62), &full)) return;
      set_outcome(fs_error::function_path(VELRUN_TAG(63), fs_error::kAccessDenied,
                                          r->encrypt != 0 ? "EncryptFileW" : "DecryptFileW", full,
                                          Common::Win32::kNotSupported));
      return;
    }
    case control_gfst: {
      auto* r = static_cast<gfst_request*>(request);
      r->name[0] = 0;
      const WString full = posix_path::entry_path(dir_path());
      std::string type;
      if (!file_system_name(posix_path::native(full), &type)) {
        set_outcome(fs_error::function_path(VELRUN_TAG(64), fs_error::kOpen, "GetVolumeInformationW", full,
                                            win32_of(errno != 0 ? errno : ENOENT)));
        return;
      }
      const WString wide = Common::FromUtf8(type);
      const size_t n = std::min<size_t>(wide.size(), 63);
      wide.copy(r->name, n);
      r->name[n] = 0;
      clear_error();
      return;
    }
    default:
      win32_dir::control(request);
  }
}

// ---- roots ----

winnt_dir* open_current_dir() {
  // Captured once; later changes of the process's directory are not seen.
  static const WString captured = [] {
    std::string cwd(PATH_MAX, '\0');
    WString path;
    if (::getcwd(&cwd[0], cwd.size()) != nullptr) {
      cwd.resize(std::char_traits<char>::length(cwd.c_str()));
      const WString wide = Common::FromUtf8(cwd);
      if (!posix_path::normalise(u"/", wide.c_str(), &path)) path.clear();
    }
    return path.empty() ? WString(u"/") : path;
  }();
  return new (std::nothrow) winnt_dir(captured);
}

winnt_dir* open_drives_root() { return new (std::nothrow) winnt_dir(u"/"); }
