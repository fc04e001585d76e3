#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/new_file.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "fs/backup.h"
#include "fs/backup_records.h"
#include "fs/backup_stream.h"
#include "fs/file_errors.h"
#include "fs/posix_path.h"
#include "windows/file_security.h"
#include "windows/impersonation_scope.h"
#include "windows/token.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/restore.cpp");

using Common::WString;

constexpr uint32_t kBuffer = 4096;
constexpr uint32_t kSymlinkTag = 0xA000000C;
constexpr uint32_t kInvalidFunction = 1;   // ERROR_INVALID_FUNCTION
constexpr uint32_t kPathNotFound = 3;      // ERROR_PATH_NOT_FOUND

uint32_t last_win32() { return fs_error::last_win32(); }

Common::Error call_error(Common::LineTag tag, uint32_t code, const char* function, const WString& path, uint32_t win32) {
  return fs_error::function_path(tag, code, function, path, win32);
}

// The entry a restore writes. A directory is restored in place. A file is written as a new entry
// (an unnamed file where the file system makes one, else a hidden ".restore-" name) and renamed over
// the target once complete; until then the target is untouched, and a restore that ends early (or
// is killed, for an unnamed file) leaves no new entry. Where no entry can be added beside the target
// (or the sticky folder keeps another user's target from being replaced), a regular file with one
// name is written in place instead, decided before anything is written. Every change goes through
// the descriptors of the folder and of the entry: no name above the folder is looked up.
class RestoreEntry {
 public:
  RestoreEntry(int folder, std::string leaf) : folder_(folder), leaf_(std::move(leaf)) {}
  ~RestoreEntry() {
    if (fd_ >= 0) ::close(fd_);
    if (!named_.empty()) ::unlinkat(folder_, named_.c_str(), 0);
    ::close(folder_);
  }
  RestoreEntry(const RestoreEntry&) = delete;
  RestoreEntry& operator=(const RestoreEntry&) = delete;

  int folder() const { return folder_; }
  const std::string& leaf() const { return leaf_; }
  int fd() const { return fd_; }
  // The name the entry has now: a link's new name while there is one, else the target's.
  const std::string& name() const { return link_ ? named_ : leaf_; }
  bool fresh() const { return fresh_; }

  // Opens the existing directory; 0 or the errno.
  int open_directory() {
    fd_ = ::openat(folder_, leaf_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
  }

  // Decides how the file is written and opens what it is written to; 0 or the errno. A regular
  // target must be writable, or read-only and ours to change; a directory is refused.
  int create_file() {
    struct stat st;
    const bool existing = ::fstatat(folder_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existing && errno != ENOENT) return errno;
    if (existing && S_ISDIR(st.st_mode)) return EISDIR;
    if (existing && S_ISREG(st.st_mode)) {
      if (const int err = check_writable(st)) return err;
      old_ = st;
      has_old_ = true;
    }
    // In a sticky folder only the owners (of the folder or of the target) may replace the target.
    struct stat folder;
    const bool kept_by_sticky = existing && ::fstat(folder_, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
                                st.st_uid != ::geteuid() && folder.st_uid != ::geteuid() &&
                                !Windows::capability_effective(CAP_FOWNER);
    if (!kept_by_sticky) {
      const int err = create_new();
      if (err == 0 || (err != EACCES && err != EPERM) || !has_old_) return err;
    } else if (!has_old_) {
      return EPERM;
    }
    return open_in_place();
  }

  // The new entry becomes a symbolic link to `target`; 0 or the errno.
  int make_link(const std::string& target) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fresh_ = in_place_ = false;
    if (!named_.empty() && ::unlinkat(folder_, named_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    named_.clear();
    return with_fresh_name([&](const std::string& name) {
      if (::symlinkat(target.c_str(), folder_, name.c_str()) != 0) return errno;
      named_ = name;
      link_ = true;
      return 0;
    });
  }

  // Without a security record the new file takes the owner, group and mode of the file it replaces,
  // but never its set-user-id or set-group-id bit: it holds other content.
  int take_old_security() {
    if (!has_old_ || fd_ < 0) return 0;
    if (::fchown(fd_, old_.st_uid, old_.st_gid) != 0 && errno != EPERM) return errno;
    return ::fchmod(fd_, old_.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) == 0 ? 0 : errno;
  }

  // Before each change of a file that the restore did not make (written in place, or attributes
  // and times only): it still has one name, the target's; 0 or EACCES. The link count is read on
  // both sides of the name's check, so a second name that comes or goes meanwhile shows too.
  int check_sole_name() const {
    if (!in_place_ && !existing_) return 0;
    struct stat before, named, after;
    const bool sole = ::fstat(fd_, &before) == 0 && before.st_nlink == 1 &&
                      ::fstatat(folder_, leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_dev == before.st_dev && named.st_ino == before.st_ino && ::fstat(fd_, &after) == 0 &&
                      after.st_nlink == 1;
    return sole ? 0 : EACCES;
  }

  // Before the first content is written: a file restored in place loses its old content; 0 or the
  // errno.
  int begin_content() {
    if (!in_place_ || emptied_) return 0;
    if (const int err = check_sole_name()) return err;
    if (::ftruncate(fd_, 0) != 0) return errno;
    emptied_ = true;
    return 0;
  }

  // Gives the new entry the target's name; 0 or the errno.
  int commit() {
    if (fresh_ && named_.empty()) {
      // The unnamed file gets a name of its own first, which the rename then moves.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      const int err = with_fresh_name([&](const std::string& name) {
        int linked = ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = ::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0) return errno;
        named_ = name;
        return 0;
      });
      if (err != 0) return err;
    }
    if (named_.empty()) return 0;
    if (::renameat(folder_, named_.c_str(), folder_, leaf_.c_str()) != 0) return errno;
    named_.clear();
    fresh_ = link_ = false;
    return 0;
  }

  // Opens the entry as it is, for the attributes and times of a restore that wrote nothing; 0 or
  // the errno. A file with several names is changed through none of them (EACCES).
  int open_existing() {
    if (fd_ >= 0) return 0;
    fd_ = ::openat(folder_, leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) fd_ = ::openat(folder_, leaf_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      existing_ = true;
      if (const int err = check_sole_name()) {
        ::close(fd_);
        fd_ = -1;
        existing_ = false;
        return err;
      }
    }
    return 0;
  }

 private:
  static constexpr const char* kNewPrefix = ".restore-";

  // Calls `make` (a fresh name -> 0 or the errno) until a name is not taken; its answer.
  template <class Make>
  static int with_fresh_name(Make make) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const int err = make(Common::FreshName(kNewPrefix));
      if (err != EEXIST) return err;
    }
    return EEXIST;
  }

  // A new file (0600) for the target: unnamed when the file system makes one; 0 or the errno.
  int create_new() {
#ifdef O_TMPFILE
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      fresh_ = true;
      return 0;
    }
    // A file system without unnamed files answers one of these; the folder's own refusals stand.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
    return with_fresh_name([&](const std::string& name) {
      fd_ = ::openat(folder_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd_ < 0) return errno;
      named_ = name;
      fresh_ = true;
      return 0;
    });
  }

  // Opens the target itself for writing (emptied once content comes): a regular file with one name,
  // the one examined (`old_`); 0 or the errno.
  int open_in_place() {
    int fd = ::openat(folder_, leaf_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && (errno == EACCES || errno == EPERM) && (old_.st_mode & 0222) == 0) {
      // A read-only file of ours: its read-only attribute is cleared first, as the restore sets it anew.
      const int read_only = ::openat(folder_, leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (read_only < 0) return errno;
      struct stat st;
      const bool same = ::fstat(read_only, &st) == 0 && st.st_dev == old_.st_dev && st.st_ino == old_.st_ino &&
                        st.st_nlink == 1;
      const bool writable = same && ::fchmod(read_only, (st.st_mode & 07777) | S_IWUSR) == 0;
      ::close(read_only);
      if (!writable) return EACCES;
      fd = ::openat(folder_, leaf_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) return errno;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
      err = errno;
    else if (!S_ISREG(st.st_mode) || st.st_dev != old_.st_dev || st.st_ino != old_.st_ino || st.st_nlink != 1)
      err = EACCES;  // not the file examined, or one with other names
    if (err != 0) {
      ::close(fd);
      return err;
    }
    fd_ = fd;
    in_place_ = true;
    has_old_ = false;  // the file keeps its own owner and mode
    return 0;
  }

  int check_writable(const struct stat& st) {
    int fd = ::openat(folder_, leaf_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      ::close(fd);
      return 0;
    }
    const int err = errno;
    if ((err != EACCES && err != EPERM) || (st.st_mode & 0222) != 0) return err;
    // A read-only file counts as writable when its read-only attribute could be cleared: setting the
    // mode it has succeeds only for its owner.
    fd = ::openat(folder_, leaf_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return err;
    const int changed = ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    return changed == 0 ? 0 : err;
  }

  int folder_;
  std::string leaf_;
  std::string named_;   // the new entry's name, while it has one
  bool fresh_ = false;  // a new file is written (unnamed, or under `named_`)
  bool link_ = false;   // the new entry is a link under `named_`
  bool in_place_ = false;  // the target itself is written
  bool emptied_ = false;
  bool existing_ = false;  // the target as it is, for its attributes and times
  int fd_ = -1;
  struct stat old_ {};
  bool has_old_ = false;
};

// Writes the streams of a backup stream record to the target (BackupWrite).
class restore_target : public backup_record_reader::target {
 public:
  restore_target(RestoreEntry* entry, bool directory, bool security, bool follow, bool* security_applied)
      : entry_(entry), fd_(entry->fd()), directory_(directory), security_(security), follow_(follow),
        security_applied_(security_applied) {}
  uint32_t begin(uint32_t id, const WString& name, uint64_t size, uint64_t offset) override {
    id_ = id;
    name_ = name;
    kept_.clear();
    position_ = id == backup_sparse_block ? offset : 0;
    if (id == backup_security_data || id == backup_alternate_data || id == backup_reparse_data)
      kept_.reserve(static_cast<size_t>(size));  // bounded by the reader
    if (id == backup_sparse_block && offset + size > end_) end_ = offset + size;
    if ((id == backup_data || id == backup_sparse_block) && !directory_ && !link_made_) {
      if (const int err = entry_->begin_content()) return Common::Win32FromErrno(err);
    }
    return 0;
  }

  uint32_t data(const uint8_t* bytes, size_t n) override {
    switch (id_) {
      case backup_data:
      case backup_sparse_block:
        if (directory_ || link_made_) return 0;
        for (size_t done = 0; done < n;) {
          const ssize_t w = ::pwrite(fd_, bytes + done, n - done, static_cast<off_t>(position_));
          if (w < 0) {
            if (errno == EINTR) continue;
            return last_win32();
          }
          done += static_cast<size_t>(w);
          position_ += static_cast<uint64_t>(w);
        }
        if (position_ > end_) end_ = position_;
        return 0;
      case backup_security_data:
      case backup_alternate_data:
      case backup_reparse_data:
        kept_.append(reinterpret_cast<const char*>(bytes), n);
        return 0;
      default:
        return 0;  // streams this platform has no place for
    }
  }

  uint32_t end() override {
    switch (id_) {
      case backup_security_data:
        if (security_) security_blob_ = kept_;
        return 0;
      case backup_alternate_data: {
        const std::string name = Common::ToUtf8(name_);
        const std::string suffix = ":$DATA";
        if (name.size() <= 1 + suffix.size() || name[0] != ':' ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
          return 0;  // not an attribute stream this platform writes
        const std::string attribute = "user." + name.substr(1, name.size() - 1 - suffix.size());
        if (link_made_) return 0;
        if (const int err = entry_->check_sole_name()) return Common::Win32FromErrno(err);
        if (::fsetxattr(fd_, attribute.c_str(), kept_.data(), kept_.size(), 0) != 0)
          return errno == ENOTSUP ? kPathNotFound : last_win32();  // a stream the file system cannot hold
        return 0;
      }
      case backup_reparse_data: {
        if (kept_.size() < 8) return backup_record_reader::corrupt;
        const auto* p = reinterpret_cast<const uint8_t*>(kept_.data());
        const size_t length = p[4] | p[5] << 8;
        if (get_u32(p) != kSymlinkTag || length != kept_.size() - 8 || length == 0) return backup_record_reader::corrupt;
        const std::string target = kept_.substr(8);
        if (target.find('\0') != std::string::npos) return backup_record_reader::corrupt;
        if (follow_) return 0;  // links are followed: the entry stays what it is
        // The entry becomes the link: the new file is replaced by it, an (empty) directory goes.
        if (directory_) {
          if (::unlinkat(entry_->folder(), entry_->leaf().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return last_win32();
          if (::symlinkat(target.c_str(), entry_->folder(), entry_->leaf().c_str()) != 0) return last_win32();
        } else if (const int err = entry_->make_link(target)) {
          return Common::Win32FromErrno(err);
        }
        link_made_ = true;
        return 0;
      }
      default:
        return 0;
    }
  }

  // After the last stream: the size a final hole gives, then the security.
  uint32_t complete() {
    if (!directory_ && !link_made_) {
      struct stat st;
      if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) < end_ && ::ftruncate(fd_, static_cast<off_t>(end_)) != 0)
        return last_win32();
    }
    if (!security_blob_.empty() && !link_made_) {
      Windows::file_security_snapshot snapshot;
      if (!snapshot.deserialize(reinterpret_cast<const uint8_t*>(security_blob_.data()), security_blob_.size()))
        return backup_record_reader::corrupt;
      if (const int err = entry_->check_sole_name()) return Common::Win32FromErrno(err);
      if (const uint32_t code = snapshot.apply(fd_)) return code;
      *security_applied_ = true;
    }
    return 0;
  }

  bool link_made() const { return link_made_; }

 private:
  RestoreEntry* entry_;
  int fd_;
  bool directory_;
  bool security_;
  bool follow_;
  bool* security_applied_;
  uint32_t id_ = 0;
  WString name_;
  std::string kept_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  std::string security_blob_;
  bool link_made_ = false;
};

// The error of a failed BackupWrite.
Common::Error write_error(const BackupContext& context, Common::LineTag tag, uint32_t win32) {
  if (win32 == backup_record_reader::corrupt) return context.error(tag, fs_error::make(tag, fs_error::kCorrupted));
  return context.error(tag, fs_error::function(tag, fs_error::kWrite, "BackupWrite", win32));
}

// BackupWrite of a kind-2 record.
Common::Error write_backup_stream(restore_target* target, i_file* record, BackupContext& context) {
  uint64_t limit = UINT64_MAX;
  if (auto* sized = dynamic_cast<raccess_file*>(record)) {
    const uint64_t size = sized->size();
    if (sized->ok()) limit = size;
    sized->TakeError();
  }
  backup_record_reader reader(target, limit);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBuffer]);
  bool written = false;
  for (;;) {
    uint32_t got = 0;
    record->read(buffer.get(), kBuffer, &got);
    if (record->failed() && record->error().GetCode() != fs_error::kEndOfFile)
      return context.error(VELRUN_TAG(1), record->error());
    size_t at = 0;
    while (at < got) {
      size_t used = 0;
      const uint32_t code = reader.feed(buffer.get() + at, got - at, &used);
      at += used;
      if (code == 0) break;
      if (code == kPathNotFound && written) {
        const int answer = context.decide(fs_error::make(VELRUN_TAG(2), fs_error::kStreamNotSupported));
        if (answer == 1) continue;  // the same step again
        if (answer == 2) return Common::Error();  // the rest of the record is dropped
        return fs_error::make(VELRUN_TAG(3), fs_error::kCanceled);
      }
      return write_error(context, VELRUN_TAG(4), code);
    }
    if (got != 0) written = true;
    if (context.cancelled()) return fs_error::make(VELRUN_TAG(5), fs_error::kCanceled);
    context.add(got);
    context.report();
    if (got < kBuffer || record->failed()) break;
  }
  if (const uint32_t code = reader.finish()) return write_error(context, VELRUN_TAG(6), code);
  if (const uint32_t code = target->complete()) return write_error(context, VELRUN_TAG(7), code);
  return Common::Error();
}

// Compares the chunks of a backup stream with a source stream.
class BackupStreamsComparator : public file_backup_stream {
 public:
  explicit BackupStreamsComparator(i_file* source) : source_(source) {}

  void consume(raw_data* chunk) override {
    std::unique_ptr<raw_data> owned(chunk);
    if (chunk->size == 0) return;
    ++chunks_;
    std::string theirs;
    if (!take(chunk->size, &theirs) || std::memcmp(theirs.data(), chunk->buffer.get() + chunk->offset, chunk->size) != 0)
      differ();
  }

  // Whether the source ends where the stream ended.
  void check_end() {
    if (!equal_) return;
    std::string rest;
    take(1, &rest);
    if (!rest.empty()) differ();
  }

  // Starts over: what the source gave is given again first.
  bool reset() {
    if (!replay_valid_) return false;
    replayed_ = 0;
    equal_ = true;
    chunks_ = 0;
    clear_error();
    return true;
  }

  bool equal() const { return equal_; }
  uint32_t chunks() const { return chunks_; }

 private:
  void differ() {
    if (!equal_) return;
    equal_ = false;
    fail(fs_error::make(VELRUN_TAG(10), fs_error::kCanceled));  // stops the reading
  }

  // Up to `n` bytes of the source, from the replay first.
  bool take(uint32_t n, std::string* out) {
    out->clear();
    if (replayed_ < replay_.size()) {
      const size_t k = std::min<size_t>(n, replay_.size() - replayed_);
      out->append(replay_, replayed_, k);
      replayed_ += k;
    }
    if (out->size() < n) {
      std::string more(n - out->size(), '\0');
      uint32_t got = 0;
      source_->read(&more[0], static_cast<uint32_t>(more.size()), &got);
      if (source_->failed() && source_->error().GetCode() != fs_error::kEndOfFile) return false;
      source_->TakeError();
      more.resize(got);
      if (replay_valid_ && replay_.size() + got <= 65536 + 1) {
        replay_ += more;
        replayed_ += got;
      } else {
        replay_valid_ = false;
      }
      *out += more;
    }
    return out->size() == n;
  }

  i_file* source_;
  bool equal_ = true;
  uint32_t chunks_ = 0;
  std::string replay_;
  size_t replayed_ = 0;
  bool replay_valid_ = true;
};

// Reads the backup stream of `fd` into the comparator; false on a failure other than its stop.
bool read_into(int fd, const std::string& path, bool security, BackupStreamsComparator* comparator,
               const BackupContext& context) {
  NTBackupStream stream(fd, path, security, &context);
  for (;;) {
    std::unique_ptr<raw_data> chunk(comparator->create_raw_data(65536));
    if (chunk == nullptr) return false;
    uint32_t got = 0;
    if (!stream.read(chunk->buffer.get(), 65536, &got)) return false;
    if (got == 0) break;
    chunk->size = got;
    comparator->consume(chunk.release());
    if (comparator->failed()) return comparator->error().GetCode() == fs_error::kCanceled;
    if (got < 65536) break;
  }
  comparator->check_end();
  return true;
}

}  // namespace

namespace {

// existing_matches for the entry `leaf` of the folder `folder`.
bool entry_matches(i_file* source, int folder, const std::string& leaf, const WString& path) {
  struct stat st;
  if (source == nullptr || ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const int fd = ::openat(folder, leaf.c_str(), S_ISLNK(st.st_mode) ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                                                                  : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string native = posix_path::native(path);
  const BackupContext context(nullptr, path, true);
  BackupStreamsComparator comparator(source);
  bool same = read_into(fd, native, true, &comparator, context) && comparator.equal();
  // A backup made without security differs in its first chunk: compare once more without it.
  if (!same && comparator.chunks() == 1 && comparator.reset())
    same = read_into(fd, native, false, &comparator, context) && comparator.equal();
  ::close(fd);
  return same;
}

}  // namespace

bool existing_matches(i_file* source, const WString& path) {
  const std::string native = posix_path::native(path);
  const size_t slash = native.rfind('/');
  if (slash == std::string::npos || slash + 1 == native.size()) return false;
  const int folder = ::open(slash == 0 ? "/" : native.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool same = entry_matches(source, folder, native.substr(slash + 1), path);
  ::close(folder);
  return same;
}

namespace {

timespec write_timespec(int64_t ms) {
  if (ms == 0) return timespec{0, UTIME_OMIT};
  return timespec{static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0)),
                  static_cast<long>(((ms % 1000) + 1000) % 1000 * 1000000)};
}

}  // namespace

Common::Error restore_file(int folder, const std::string& leaf, const WString& path, const rstr_payload& payload) {
  // Write access to every file, owners and times, for this operation and this thread only.
  Windows::capability_scope privileges({CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER});
  Windows::impersonation_scope scope(Windows::is_unc_path(path.c_str()));
  // The folder the caller resolved is where the restore works; a link followed on purpose (flag
  // 0x4) is followed from there, relative ones against the folder they are in.
  int where = folder;
  std::string name = leaf;
  const bool follow = (payload.flags & restore_keep_attributes) != 0;
  const int followed = follow ? follow_links_at(&where, &name) : 0;
  RestoreEntry entry(where, name);
  if (payload.source == nullptr) return fs_error::make(VELRUN_TAG(20), fs_error::kOpen);
  if (followed != 0)
    return call_error(VELRUN_TAG(38), fs_error::kCreate, "CreateFileW", path, Common::Win32FromErrno(followed));

  BackupContext context(payload.progress, path, false);
  auto next = [&](int* kind) { return std::unique_ptr<i_file>(payload.source->next_stream(kind)); };
  int kind = 0;
  std::unique_ptr<i_file> record;
  do {
    record = next(&kind);
    if (record == nullptr) return payload.source->error();
  } while (kind != record_attributes);
  uint8_t bytes[4];
  if (!record->read_exact(bytes, 4)) return record->error();
  const uint32_t attributes = get_u32(bytes);
  if (!context.on_chunk(4)) return fs_error::make(VELRUN_TAG(22), fs_error::kCanceled);
  const bool directory = (attributes & file_attribute_directory) != 0;
  if (directory && ::mkdirat(entry.folder(), entry.leaf().c_str(), 0700) != 0 && errno != EEXIST)
    return call_error(VELRUN_TAG(23), fs_error::kRecovery, "CreateDirectoryW", path, last_win32());

  int64_t write_time = 0, creation_time = 0;
  bool security_applied = false;
  bool link_made = false;
  // A file is made anew beside its target (or written in place where that cannot be); a directory
  // is opened as it is.
  auto open_target = [&](Common::LineTag tag) -> Common::Error {
    const int err = directory ? entry.open_directory() : entry.create_file();
    if (err == 0) return Common::Error();
    return directory ? call_error(tag, fs_error::kOpen, "OpenFileW", path, Common::Win32FromErrno(err))
                     : call_error(tag, fs_error::kCreate, "CreateFileW", path, Common::Win32FromErrno(err));
  };
  for (;;) {
    record = next(&kind);
    if (record == nullptr) break;
    switch (kind) {
      case record_backup_stream: {
        // Compression cannot be set here (ERROR_NOT_SUPPORTED), which the restore ignores.
        if (link_made) break;
        if (entry.fd() < 0) {
          Common::Error open_error = open_target(VELRUN_TAG(24));
          if (open_error) {
            // A target that cannot be written may already hold exactly this backup.
            if (entry_matches(record.get(), entry.folder(), entry.leaf(), path)) continue;
            return context.error(VELRUN_TAG(25), open_error);
          }
        }
        restore_target target(&entry, directory, (payload.flags & restore_no_security) == 0, follow, &security_applied);
        if (Common::Error error = write_backup_stream(&target, record.get(), context)) return error;
        link_made = target.link_made();
        break;
      }
      case record_encrypted_raw: {
        // No raw encrypted form exists on this platform.
        return context.error(VELRUN_TAG(26),
                             call_error(VELRUN_TAG(27), fs_error::kOpen, "OpenEncryptedFileRawW", path, kInvalidFunction),
                             3);
      }
      case record_plain_content: {
        // Plain content is a file's: a directory refuses it (as a directory opened as a file does)
        // before anything is written or marked.
        if (directory)
          return context.error(VELRUN_TAG(39), call_error(VELRUN_TAG(40), fs_error::kCreate, "CreateFileW", path,
                                                          Common::Win32::kAccessDenied));
        if (link_made) break;
        if (entry.fd() < 0) {
          if (Common::Error error = open_target(VELRUN_TAG(28))) return context.error(VELRUN_TAG(29), error);
        }
        if (const int err = entry.begin_content())
          return context.error(VELRUN_TAG(46), fs_error::function(VELRUN_TAG(47), fs_error::kWrite, "WriteFile",
                                                                  Common::Win32FromErrno(err)));
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBuffer]);
        for (;;) {
          uint32_t got = 0;
          record->read(buffer.get(), kBuffer, &got);
          if (record->failed() && record->error().GetCode() != fs_error::kEndOfFile)
            return context.error(VELRUN_TAG(30), record->error());
          for (uint32_t done = 0; done < got;) {
            const ssize_t w = ::write(entry.fd(), buffer.get() + done, got - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
              return context.error(VELRUN_TAG(31), fs_error::function(VELRUN_TAG(32), fs_error::kWrite, "WriteFile", last_win32()));
            done += static_cast<uint32_t>(w);
          }
          if (context.cancelled()) return fs_error::make(VELRUN_TAG(33), fs_error::kCanceled);
          context.add(got);
          context.report();
          if (got < kBuffer || record->failed()) break;
        }
        break;
      }
      case record_times: {
        if ((payload.flags & restore_no_times) != 0) break;
        uint8_t times[16];
        if (!record->read_exact(times, 16)) return record->error();
        if (!context.on_chunk(16)) return fs_error::make(VELRUN_TAG(34), fs_error::kCanceled);
        write_time = static_cast<int64_t>(get_u64(times));
        creation_time = static_cast<int64_t>(get_u64(times + 8));
        break;
      }
      default:
        break;
    }
  }
  if (payload.source->failed() && payload.source->error().GetCode() != fs_error::kEndOfFile)
    return payload.source->error();

  // What the restore did not write is the entry as it is (never a file with other names, which would
  // change through them); a new file without a security record takes the old one's owner, group and
  // mode.
  if (!link_made && entry.fd() < 0) {
    if (const int err = entry.open_existing())
      return context.error(VELRUN_TAG(44), call_error(VELRUN_TAG(45), fs_error::kAccessDenied, "CreateFileW", path,
                                                      Common::Win32FromErrno(err)));
  }
  if (!link_made && entry.fresh() && !security_applied) {
    if (const int err = entry.take_old_security())
      return call_error(VELRUN_TAG(41), fs_error::kAccessDenied, "SetFileSecurityW", path, Common::Win32FromErrno(err));
  }
  const int fd = link_made ? -1 : entry.fd();
  if (fd >= 0) {
    if (const int err = entry.check_sole_name())
      return context.error(VELRUN_TAG(48), call_error(VELRUN_TAG(49), fs_error::kAccessDenied, "CreateFileW", path,
                                                      Common::Win32FromErrno(err)));
  }
  struct stat st;
  const bool have = fd >= 0 && ::fstat(fd, &st) == 0;
  if (!follow && have && S_ISREG(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if ((attributes & file_attribute_readonly) != 0)
      mode &= ~static_cast<mode_t>(0222);
    else if ((mode & 0222) == 0)
      mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0)
      return call_error(VELRUN_TAG(35), fs_error::kAccessDenied, "SetFileAttributesW", path, last_win32());
  }

  // The creation time cannot be set here; the last write time can.
  if (write_time != 0 || creation_time != 0) {
    const timespec times[2] = {{0, UTIME_OMIT}, write_timespec(write_time)};
    int rc = link_made ? ::utimensat(entry.folder(), entry.name().c_str(), times, AT_SYMLINK_NOFOLLOW) : 0;
    if (!link_made) {
      const int err = entry.check_sole_name();
      if (err != 0)
        return context.error(VELRUN_TAG(50), call_error(VELRUN_TAG(51), fs_error::kAccessDenied, "CreateFileW", path,
                                                        Common::Win32FromErrno(err)));
      rc = ::futimens(fd, times);
    }
    if (rc != 0) {
      const uint32_t win32 = last_win32();
      struct stat now;
      const bool known = link_made ? ::fstatat(entry.folder(), entry.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
                                   : fd >= 0 && ::fstat(fd, &now) == 0;
      const bool same = known && (write_time == 0 || now.st_mtim.tv_sec * 1000 + now.st_mtim.tv_nsec / 1000000 == write_time);
      if (!same && !directory)
        return context.error(VELRUN_TAG(36), fs_error::function(VELRUN_TAG(37), fs_error::kWrite, "SetFileTime", win32));
    }
  }
  if (const int err = entry.commit())
    return context.error(VELRUN_TAG(42), call_error(VELRUN_TAG(43), fs_error::kRename, "MoveFileExW", path,
                                                    Common::Win32FromErrno(err)));
  return Common::Error();
}
