#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// The restored entry's open descriptor; a file marked delete-at-close goes when it closes.
class FileHandle {
 public:
  explicit FileHandle(std::string path) : path_(std::move(path)) {}
  ~FileHandle() { close(); }

  // 0 or the errno of the failure.
  int open(int flags) {
    close();
    fd_ = ::open(path_.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0600);
    return fd_ < 0 ? errno : 0;
  }
  void close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (delete_at_close_ && ::unlink(path_.c_str()) != 0) ::rmdir(path_.c_str());
    delete_at_close_ = false;
  }
  int fd() const { return fd_; }
  void set_delete_at_close(bool on) { delete_at_close_ = on; }

 private:
  std::string path_;
  int fd_ = -1;
  bool delete_at_close_ = false;
};

// Writes the streams of a backup stream record to the target (BackupWrite).
class restore_target : public backup_record_reader::target {
 public:
  restore_target(int fd, std::string path, bool directory, bool security, bool follow)
      : fd_(fd), path_(std::move(path)), directory_(directory), security_(security), follow_(follow) {}

  uint32_t begin(uint32_t id, const WString& name, uint64_t size, uint64_t offset) override {
    id_ = id;
    name_ = name;
    kept_.clear();
    position_ = id == backup_sparse_block ? offset : 0;
    if (id == backup_security_data || id == backup_alternate_data || id == backup_reparse_data)
      kept_.reserve(static_cast<size_t>(size));  // bounded by the reader
    if (id == backup_sparse_block && offset + size > end_) end_ = offset + size;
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
        // The entry becomes the link; the file or (empty) directory made for it goes.
        if ((directory_ ? ::rmdir(path_.c_str()) : ::unlink(path_.c_str())) != 0 && errno != ENOENT)
          return last_win32();
        if (::symlink(target.c_str(), path_.c_str()) != 0) return last_win32();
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
      if (const uint32_t code = snapshot.apply(Common::FromUtf8(path_).c_str())) return code;
    }
    return 0;
  }

  bool link_made() const { return link_made_; }

 private:
  int fd_;
  std::string path_;
  bool directory_;
  bool security_;
  bool follow_;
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

bool existing_matches(i_file* source, const WString& path) {
  const std::string native = posix_path::native(path);
  struct stat st;
  if (source == nullptr || ::lstat(native.c_str(), &st) != 0) return false;
  const int fd = ::open(native.c_str(), S_ISLNK(st.st_mode) ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                                                             : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const BackupContext context(nullptr, path, true);
  BackupStreamsComparator comparator(source);
  bool same = read_into(fd, native, true, &comparator, context) && comparator.equal();
  // A backup made without security differs in its first chunk: compare once more without it.
  if (!same && comparator.chunks() == 1 && comparator.reset())
    same = read_into(fd, native, false, &comparator, context) && comparator.equal();
  ::close(fd);
  return same;
}

Common::Error restore_file(const WString& path, const rstr_payload& payload) {
  if (payload.source == nullptr) return fs_error::make(VELRUN_TAG(20), fs_error::kOpen);
  // Write access to every file, owners and times, for this operation and this thread only.
  Windows::capability_scope privileges({CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER});
  Windows::impersonation_scope scope(Windows::is_unc_path(path.c_str()));
  const std::string native = posix_path::native(path);
  const bool follow = (payload.flags & restore_keep_attributes) != 0;

  // A read-only target is made writable first.
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0 &&
      ::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
    return call_error(VELRUN_TAG(21), fs_error::kRecovery, "SetFileAttributesW", path, last_win32());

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
  if (directory && ::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST)
    return call_error(VELRUN_TAG(23), fs_error::kRecovery, "CreateDirectoryW", path, last_win32());

  FileHandle handle(native);
  int64_t write_time = 0, creation_time = 0;
  const int nofollow = follow ? 0 : O_NOFOLLOW;
  // The file is made anew (a link in its place goes, unless links are followed); a directory is opened.
  auto open_target = [&](Common::LineTag tag) -> Common::Error {
    if (!directory && !follow && ::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(native.c_str());
    const int err = handle.open(directory ? O_RDONLY | O_DIRECTORY | nofollow : O_RDWR | O_CREAT | O_TRUNC | nofollow);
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
        if (handle.fd() < 0) {
          Common::Error open_error = open_target(VELRUN_TAG(24));
          if (open_error) {
            // A target that cannot be written may already hold exactly this backup.
            if (existing_matches(record.get(), path)) continue;
            return context.error(VELRUN_TAG(25), open_error);
          }
        }
        restore_target target(handle.fd(), native, directory, (payload.flags & restore_no_security) == 0, follow);
        if (Common::Error error = write_backup_stream(&target, record.get(), context)) return error;
        if (target.link_made()) handle.close();
        break;
      }
      case record_encrypted_raw: {
        // No raw encrypted form exists on this platform.
        handle.close();
        return context.error(VELRUN_TAG(26),
                             call_error(VELRUN_TAG(27), fs_error::kOpen, "OpenEncryptedFileRawW", path, kInvalidFunction),
                             3);
      }
      case record_plain_content: {
        if (handle.fd() < 0) {
          if (Common::Error error = open_target(VELRUN_TAG(28))) return context.error(VELRUN_TAG(29), error);
        }
        handle.set_delete_at_close(true);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBuffer]);
        for (;;) {
          uint32_t got = 0;
          record->read(buffer.get(), kBuffer, &got);
          if (record->failed() && record->error().GetCode() != fs_error::kEndOfFile)
            return context.error(VELRUN_TAG(30), record->error());
          for (uint32_t done = 0; done < got;) {
            const ssize_t w = ::write(handle.fd(), buffer.get() + done, got - done);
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
        handle.set_delete_at_close(false);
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
  handle.close();

  if (!follow && ::lstat(native.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    mode_t mode = st.st_mode & 07777;
    if ((attributes & file_attribute_readonly) != 0)
      mode &= ~static_cast<mode_t>(0222);
    else if ((mode & 0222) == 0)
      mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0)
      return call_error(VELRUN_TAG(35), fs_error::kAccessDenied, "SetFileAttributesW", path, last_win32());
  }

  // The creation time cannot be set here; the last write time can.
  if (write_time != 0 || creation_time != 0) {
    const timespec times[2] = {
        {0, UTIME_OMIT},
        write_time == 0 ? timespec{0, UTIME_OMIT}
                        : timespec{static_cast<time_t>(write_time / 1000 - (write_time % 1000 < 0 ? 1 : 0)),
                                   static_cast<long>(((write_time % 1000) + 1000) % 1000 * 1000000)}};
    if (::utimensat(AT_FDCWD, native.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      const uint32_t win32 = last_win32();
      struct statx sx;
      const bool same = ::statx(AT_FDCWD, native.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_MTIME, &sx) == 0 &&
                        (write_time == 0 || sx.stx_mtime.tv_sec * 1000 + sx.stx_mtime.tv_nsec / 1000000 == write_time);
      if (!same && !directory)
        return context.error(VELRUN_TAG(36), fs_error::function(VELRUN_TAG(37), fs_error::kWrite, "SetFileTime", win32));
    }
  }
  return Common::Error();
}
