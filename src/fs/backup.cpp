#include "fs/backup.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/system_messages.h"
#include "common/text.h"
#include "fs/backup_stream.h"
#include "fs/file_errors.h"
#include "fs/posix_path.h"
#include "fs/win32_dir.h"
#include "windows/file_security.h"
#include "windows/impersonation_scope.h"
#include "windows/token.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/backup.cpp");

using Common::WString;

constexpr uint32_t kChunk = 65536;
constexpr uint32_t kSymlinkTag = 0xA000000C;

std::atomic<backup_read_hook> g_read_hook{nullptr};

const Common::ErrorFieldsKind kBackupErrors{{"Path", Common::ErrorFieldType::kWide},
                                            {"Hints", Common::ErrorFieldType::kNumber}};

std::string utf16le(const WString& text) {
  std::string out;
  for (const Common::WChar c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

}  // namespace

// ---- chunks, sinks, progress ----

raw_data::raw_data(uint32_t length) : buffer(new (std::nothrow) uint8_t[length == 0 ? 1 : length]), size(length), capacity(length) {
  if (buffer == nullptr) size = capacity = 0;
}
raw_data::~raw_data() = default;

file_backup_raw_data_factory::~file_backup_raw_data_factory() = default;

raw_data* file_backup_raw_data_factory::create_raw_data(uint32_t length) {
  auto* chunk = new (std::nothrow) raw_data(length);
  if (chunk != nullptr && chunk->buffer == nullptr) {
    delete chunk;
    return nullptr;
  }
  return chunk;
}

backup_progress::~backup_progress() = default;

backup_read_hook set_backup_read_hook(backup_read_hook hook) { return g_read_hook.exchange(hook); }

// ---- context ----

ChunkNTBackupStreamCallback::~ChunkNTBackupStreamCallback() = default;

bool BackupContext::on_chunk(uint64_t bytes) {
  if (progress_ == nullptr) return true;
  if (progress_->cancelled()) return false;
  total_ += bytes;
  progress_->progress(total_);
  return true;
}

bool BackupContext::on_chunk_half(uint64_t bytes) {
  if (progress_ == nullptr) {
    total_ += bytes - bytes / 2;
    return true;
  }
  if (progress_->cancelled()) {
    total_ += bytes - bytes / 2;
    return false;
  }
  total_ += bytes / 2;
  progress_->progress(total_);
  total_ += bytes - bytes / 2;
  return true;
}

Common::Error BackupContext::error(Common::LineTag tag, const Common::Error& cause, uint64_t hints) const {
  Common::Error error = Common::Error::CreateWithFields(tag, backing_up_ ? fs_error::kBackup : fs_error::kRecovery,
                                                        nullptr, kBackupErrors, {path_, hints});
  error.SetCause(cause);
  return error;
}

// ---- NTBackupStream ----

NTBackupStream::NTBackupStream(int fd, std::string path, bool process_security, const BackupContext* context)
    : fd_(fd), path_(std::move(path)), process_security_(process_security), context_(context) {}

NTBackupStream::~NTBackupStream() = default;

void NTBackupStream::add_record(uint32_t id, const WString& name, const std::string& data) {
  segment s;
  const std::string wide = utf16le(name);
  put_u32(&s.bytes, id);
  put_u32(&s.bytes, 0);
  put_u64(&s.bytes, data.size());
  put_u32(&s.bytes, static_cast<uint32_t>(wide.size()));
  s.bytes += wide;
  s.bytes += data;
  segments_.push_back(std::move(s));
}

uint32_t NTBackupStream::build() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fs_error::last_win32();
  if (S_ISLNK(st.st_mode)) {
    // Reparse data: the tag, the length of the target, a reserved word, then the target as stored.
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd_, "", &target[0], target.size());
    if (n < 0) return fs_error::last_win32();
    target.resize(static_cast<size_t>(n));
    std::string data;
    put_u32(&data, kSymlinkTag);
    data.push_back(static_cast<char>(n & 0xFF));
    data.push_back(static_cast<char>(n >> 8));
    data.append(2, '\0');
    data += target;
    add_record(backup_reparse_data, WString(), data);
    return 0;
  }
  if (process_security_) {
    Windows::file_security_snapshot snapshot;
    snapshot.read(fd_);
    std::unique_ptr<uint8_t[]> blob;
    const uint32_t size = snapshot.serialize(blob);
    add_record(backup_security_data, WString(), std::string(reinterpret_cast<char*>(blob.get()), size));
  }
  if (S_ISREG(st.st_mode)) {
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // data ranges
    bool sparse = false;
    for (off_t at = 0; static_cast<uint64_t>(at) < end;) {
      const off_t data = ::lseek(fd_, at, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // only a hole is left
        ranges.assign(1, {0, end});  // no hole information: all of it is data
        sparse = false;
        break;
      }
      off_t hole = ::lseek(fd_, data, SEEK_HOLE);
      if (hole < 0 || static_cast<uint64_t>(hole) > end) hole = static_cast<off_t>(end);
      ranges.emplace_back(data, hole - data);
      at = hole;
    }
    if (!(ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second == end)) sparse = end != 0;
    if (!sparse) {
      segment header;
      put_u32(&header.bytes, backup_data);
      put_u32(&header.bytes, 0);
      put_u64(&header.bytes, end);
      put_u32(&header.bytes, 0);
      segments_.push_back(std::move(header));
      segment body;
      body.from_file = true;
      body.length = end;
      if (end != 0) segments_.push_back(std::move(body));
    } else {
      for (const auto& r : ranges) {
        segment header;
        put_u32(&header.bytes, backup_sparse_block);
        put_u32(&header.bytes, 0);
        put_u64(&header.bytes, r.second + 8);
        put_u32(&header.bytes, 0);
        put_u64(&header.bytes, r.first);
        segments_.push_back(std::move(header));
        segment body;
        body.from_file = true;
        body.offset = r.first;
        body.length = r.second;
        segments_.push_back(std::move(body));
      }
      const uint64_t covered = ranges.empty() ? 0 : ranges.back().first + ranges.back().second;
      if (covered < end) {  // a final hole: an empty block at the end keeps the size
        std::string offset;
        put_u64(&offset, end);
        add_record(backup_sparse_block, WString(), offset);
      }
    }
  }
  // The user's extended attributes, by name.
  std::string names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(fd_, nullptr, 0);
    if (size <= 0) break;
    names.resize(static_cast<size_t>(size));
    const ssize_t got = ::flistxattr(fd_, &names[0], names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    names.clear();
    if (errno != ERANGE) break;
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.compare(0, 5, "user.") != 0) continue;
    std::string value;
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t size = ::fgetxattr(fd_, name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<size_t>(size));
      const ssize_t got = ::fgetxattr(fd_, name.c_str(), &value[0], value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE) return fs_error::last_win32();
    }
    add_record(backup_alternate_data, u":" + Common::FromUtf8(name.substr(5)) + u":$DATA", value);
  }
  return 0;
}

bool NTBackupStream::fail_call(Common::LineTag tag, const char* function, uint32_t win32) {
  return fail(context_->error(tag, fs_error::function(tag, fs_error::kRead, function, win32)));
}

bool NTBackupStream::read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (failed()) return false;
  if (const backup_read_hook hook = g_read_hook.load()) {
    if (const uint32_t win32 = hook(position_)) return fail_call(VELRUN_TAG(1), "BackupRead", win32);
  }
  if (!built_) {
    built_ = true;
    if (const uint32_t win32 = build()) return fail_call(VELRUN_TAG(2), "BackupRead", win32);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  while (*got < size && segment_ < segments_.size()) {
    const segment& s = segments_[segment_];
    const uint64_t length = s.from_file ? s.length : s.bytes.size();
    const uint64_t within = position_ - segment_at_;
    if (within >= length) {
      segment_at_ += length;
      ++segment_;
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - *got, length - within));
    if (s.from_file) {
      const ssize_t r = ::pread(fd_, out + *got, n, static_cast<off_t>(s.offset + within));
      // A file that shrank under the backup cannot give the bytes its records announce.
      if (r <= 0) return fail_call(VELRUN_TAG(3), "BackupRead", r < 0 ? fs_error::last_win32() : Common::Win32::kHandleEof);
      *got += static_cast<uint32_t>(r);
      position_ += static_cast<uint64_t>(r);
    } else {
      std::memcpy(out + *got, s.bytes.data() + within, n);
      *got += n;
      position_ += n;
    }
  }
  return true;
}

uint64_t NTBackupStream::seek_cur(int64_t delta) {
  if (failed() || delta < 0) return position_;
  if (!built_) {
    built_ = true;
    if (const uint32_t win32 = build()) {
      fail_call(VELRUN_TAG(4), "BackupSeek", win32);
      return position_;
    }
  }
  uint64_t left = static_cast<uint64_t>(delta);
  while (left != 0 && segment_ < segments_.size()) {
    const segment& s = segments_[segment_];
    const uint64_t length = s.from_file ? s.length : s.bytes.size();
    const uint64_t within = position_ - segment_at_;
    const uint64_t step = std::min(left, length - within);
    position_ += step;
    left -= step;
    if (position_ - segment_at_ == length) {
      segment_at_ += length;
      ++segment_;
    }
  }
  return position_;
}

bool NTBackupStream::rewind() {
  set_outcome(fs_error::make(VELRUN_TAG(5), fs_error::kNotSupported));
  return false;
}

uint64_t NTBackupStream::size() {
  set_outcome(fs_error::make(VELRUN_TAG(6), fs_error::kNotSupported));
  return 0;
}

uint64_t NTBackupStream::seek_set(int64_t) {
  set_outcome(fs_error::make(VELRUN_TAG(7), fs_error::kNotSupported));
  return position_;
}

uint64_t NTBackupStream::seek_end(int64_t) {
  set_outcome(fs_error::make(VELRUN_TAG(8), fs_error::kNotSupported));
  return position_;
}

int follow_links_at(int* folder, std::string* leaf) {
  for (int hops = 0; hops < 40; ++hops) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(*folder, leaf->c_str(), buffer, sizeof buffer);
    if (n < 0) return errno == EINVAL || errno == ENOENT ? 0 : errno;  // no link (or nothing) there
    if (static_cast<size_t>(n) >= sizeof buffer || n == 0) return ENAMETOOLONG;
    const std::string target(buffer, static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    std::string where = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
    std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..") {
      where = target;
      name = ".";
    }
    if (!where.empty()) {
      // An absolute target starts at the root; a relative one in the link's own folder.
      const int next = ::openat(*folder, where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) return errno;
      ::close(*folder);
      *folder = next;
    }
    *leaf = std::move(name);
  }
  return ELOOP;
}

// ---- backup ----

namespace {

// A descriptor closed at the end of its scope.
struct descriptor {
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

// A sink destroyed at the end of its scope.
using sink_ptr = std::unique_ptr<file_backup_stream>;

// The state of one backup that lives through its attempts.
class RepeatingBackuper {
 public:
  RepeatingBackuper(const BackupContext& context, const bkup_payload& payload, int folder, std::string leaf)
      : context_(context), payload_(payload), native_(posix_path::native(context.path())), folder_(folder),
        leaf_(std::move(leaf)) {}

  // One attempt; the error (empty on success) and whether it may be offered for a retry.
  Common::Error attempt();
  bool no_retry = false;

 private:
  Common::Error fatal(const Common::Error& error) {
    no_retry = true;
    return error;
  }
  Common::Error one_record(int kind, const void* bytes, uint32_t size, Common::LineTag tag);
  Common::Error stream_copy(file_backup_stream* sink, NTBackupStream* stream, uint64_t* handled);

  const BackupContext& context_;
  const bkup_payload& payload_;
  const std::string native_;
  const int folder_;  // the entry's folder, resolved once by the caller
  const std::string leaf_;
  sink_ptr held_;  // the kind-2 sink, kept from one attempt to the next
  uint32_t attributes_ = 0xFFFFFFFF;
  int64_t write_time_ = 0;
  int64_t creation_time_ = 0;
  bool first_ = true;
  uint64_t resume_ = 0;
  bool stream_done_ = false;
  bool attributes_written_ = false;
};

Common::Error RepeatingBackuper::one_record(int kind, const void* bytes, uint32_t size, Common::LineTag tag) {
  sink_ptr sink(payload_.sinks->create_sink(kind));
  if (sink == nullptr) return fatal(payload_.sinks->failed() ? payload_.sinks->error() : fs_error::make(tag, fs_error::kNoMemory));
  raw_data* chunk = sink->create_raw_data(size);
  if (chunk == nullptr) return fatal(fs_error::make(tag, fs_error::kNoMemory));
  std::memcpy(chunk->buffer.get(), bytes, size);
  sink->consume(chunk);
  if (sink->failed()) return fatal(sink->error());
  if (!const_cast<BackupContext&>(context_).on_chunk(size)) return fatal(fs_error::make(tag, fs_error::kCanceled));
  return Common::Error();
}

Common::Error RepeatingBackuper::attempt() {
  Windows::impersonation_scope scope(Windows::is_unc_path(context_.path().c_str()));
  const bool follow = (payload_.flags & backup_follow_links) != 0;
  find_data data;
  // Everything is read below the folder the caller resolved: no name above it is looked up again.
  // Following links, the entry's data are those of the final target, reached from there.
  descriptor where;
  std::string leaf = leaf_;
  where.fd = ::fcntl(folder_, F_DUPFD_CLOEXEC, 0);
  int err = where.fd < 0 ? errno : follow ? follow_links_at(&where.fd, &leaf) : 0;
  struct stat st;
  if (err == 0 && ::fstatat(where.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  if (err == 0) err = read_find_data(where.fd, leaf.c_str(), Common::FromUtf8(leaf), &data);
  if (err != 0)
    return fs_error::function_path(VELRUN_TAG(10), fs_error::kRead, "GetFileAttributesExW", context_.path(),
                                   Common::Win32FromErrno(err));
  if (follow) data.attributes &= ~(file_attribute_hidden | 0x4u);  // without hidden and system
  if (data.attributes == 0) data.attributes = file_attribute_normal;
  const bool directory = S_ISDIR(st.st_mode);
  if ((payload_.flags & backup_data_only) != 0 && directory) return Common::Error();

  descriptor handle;
  {
    const int oflags = S_ISLNK(st.st_mode) ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                                           : O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    handle.fd = ::openat(where.fd, leaf.c_str(), oflags);
    if (handle.fd < 0)
      return fs_error::function_path(VELRUN_TAG(11), fs_error::kOpen, "CreateFileW", context_.path(),
                                     Common::Win32FromErrno(errno));
    // What was opened is the entry whose data were read, or the backup is not of one entry.
    struct stat opened;
    if (::fstat(handle.fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
      return fatal(fs_error::make(VELRUN_TAG(19), fs_error::kFileChanged));
  }

  if (!attributes_written_) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(data.attributes >> (8 * i));
    Common::Error error = one_record(record_attributes, bytes, 4, VELRUN_TAG(12));
    if (error) return error;
    attributes_written_ = true;
  }
  if (first_) {
    first_ = false;
    attributes_ = data.attributes;
    write_time_ = data.write_time;
    creation_time_ = data.creation_time;
  } else if (attributes_ != data.attributes || write_time_ != data.write_time || creation_time_ != data.creation_time) {
    return fatal(fs_error::make(VELRUN_TAG(13), fs_error::kFileChanged));
  }

  const bool had_handle = handle.fd >= 0;
  if (!stream_done_) {
    if (held_ == nullptr) {
      held_.reset(payload_.sinks->create_sink(record_backup_stream));
      if (held_ == nullptr)
        return fatal(payload_.sinks->failed() ? payload_.sinks->error() : fs_error::make(VELRUN_TAG(14), fs_error::kNoMemory));
    }
    NTBackupStream stream(handle.fd, native_, (payload_.flags & backup_no_security) == 0, &context_);
    uint64_t handled = 0;
    Common::Error error = stream_copy(held_.get(), &stream, &handled);
    if (error) {
      resume_ = std::max(resume_, handled);
      return error;
    }
    resume_ = 0;
    held_.reset();
    stream_done_ = true;
  }
  if ((payload_.flags & backup_data_only) != 0)
    return had_handle ? Common::Error() : fs_error::make(VELRUN_TAG(15), fs_error::kRead);

  uint8_t times[16];
  for (int i = 0; i < 8; ++i) {
    times[i] = static_cast<uint8_t>(static_cast<uint64_t>(data.write_time) >> (8 * i));
    times[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(data.creation_time) >> (8 * i));
  }
  sink_ptr sink(payload_.sinks->create_sink(record_times));
  if (sink == nullptr) return payload_.sinks->failed() ? payload_.sinks->error() : fs_error::make(VELRUN_TAG(16), fs_error::kNoMemory);
  raw_data* chunk = sink->create_raw_data(16);
  if (chunk == nullptr) return fs_error::make(VELRUN_TAG(17), fs_error::kNoMemory);
  std::memcpy(chunk->buffer.get(), times, 16);
  sink->consume(chunk);
  if (sink->failed()) return sink->error();
  if (!const_cast<BackupContext&>(context_).on_chunk(16)) return fs_error::make(VELRUN_TAG(18), fs_error::kCanceled);
  return Common::Error();
}

// Copies the stream into the sink from the resume position on. `handled` ends as the stream position
// before which every byte reached the sink or was left out on purpose: a retry resumes there.
Common::Error RepeatingBackuper::stream_copy(file_backup_stream* sink, NTBackupStream* stream, uint64_t* handled) {
  const uint32_t flags = payload_.flags;
  file_backup_stream* data_sink = (flags & backup_no_data_streams) != 0 ? nullptr : sink;
  file_backup_stream* other_sink = (flags & backup_data_only) != 0 ? nullptr : sink;
  BackupContext& context = const_cast<BackupContext&>(context_);
  const uint64_t resume = resume_;
  uint64_t p = 0;
  *handled = 0;
  auto wrap = [&](const Common::Error& cause) {
    Common::Error error = fs_error::make(VELRUN_TAG(20), fs_error::kRead);
    error.SetCause(cause);
    return error;
  };
  auto skip_bytes = [&](uint64_t n, bool readable) -> Common::Error {
    // Names and offsets are read; data is skipped.
    if (readable) {
      uint8_t scratch[1024];
      while (n != 0) {
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(n, sizeof(scratch)));
        if (!stream->read_exact(scratch, step)) return wrap(stream->error());
        n -= step;
        p += step;
      }
      return Common::Error();
    }
    const uint64_t before = stream->position();
    const uint64_t after = stream->seek_cur(static_cast<int64_t>(n));
    if (stream->failed() || after - before != n) {
      Common::Error error = fs_error::make(VELRUN_TAG(21), fs_error::kSeek);
      if (stream->failed()) error.SetCause(stream->error());
      return wrap(error);
    }
    p += n;
    return Common::Error();
  };
  for (;;) {
    uint8_t header[20];
    uint32_t got = 0;
    if (!stream->read(header, 20, &got)) return wrap(stream->error());
    if (got == 0) return Common::Error();
    if (got < 20) return wrap(fs_error::make(VELRUN_TAG(22), fs_error::kCorrupted));
    const uint64_t start = p;
    p += 20;
    const uint32_t id = get_u32(header);
    const uint64_t size = get_u64(header + 8);
    const uint32_t name_size = get_u32(header + 16);
    const bool data_stream = id == backup_data || id == backup_sparse_block;
    const uint64_t prefix = name_size + (id == backup_sparse_block ? 8u : 0u);
    if (id == backup_sparse_block && size < 8) return wrap(fs_error::make(VELRUN_TAG(23), fs_error::kCorrupted));
    file_backup_stream* target = data_stream ? data_sink : other_sink;
    if (target == nullptr) {
      if (Common::Error e = skip_bytes(prefix, true)) return e;
      if (Common::Error e = skip_bytes(size - (prefix - name_size), false)) return e;
      *handled = p;
      continue;
    }
    if (start >= resume) {
      raw_data* chunk = sink->create_raw_data(20);
      if (chunk == nullptr) {
        Common::Error error = fs_error::make(VELRUN_TAG(24), fs_error::kNoMemory);
        if (sink->failed()) error.SetCause(sink->error());
        return wrap(error);
      }
      std::memcpy(chunk->buffer.get(), header, 20);
      target->consume(chunk);
      if (target->failed()) {
        Common::Error error = fs_error::make(VELRUN_TAG(25), fs_error::kWrite);
        error.SetCause(target->error());
        return wrap(error);
      }
      if (!context.on_chunk(20)) return wrap(fs_error::make(VELRUN_TAG(26), fs_error::kCanceled));
    }
    *handled = p;
    uint64_t remaining = name_size + size;
    const uint64_t total = remaining;
    while (remaining != 0) {
      if (p < resume) {
        const uint64_t done = total - remaining;
        const bool in_prefix = done < prefix;
        const uint64_t step = std::min({remaining, resume - p, in_prefix ? prefix - done : remaining});
        if (Common::Error e = skip_bytes(step, in_prefix)) return e;
        remaining -= step;
        *handled = p;
        continue;
      }
      raw_data* chunk = target->create_raw_data(kChunk);
      if (chunk == nullptr) {
        Common::Error error = fs_error::make(VELRUN_TAG(27), fs_error::kNoMemory);
        if (target->failed()) error.SetCause(target->error());
        return wrap(error);
      }
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(remaining, chunk->capacity));
      if (!stream->read_exact(chunk->buffer.get(), n)) {
        delete chunk;
        return wrap(stream->error());
      }
      p += n;
      chunk->size = n;
      target->consume(chunk);
      if (target->failed()) {
        Common::Error error = fs_error::make(VELRUN_TAG(28), fs_error::kWrite);
        error.SetCause(target->error());
        return wrap(error);
      }
      if (!context.on_chunk(n)) return wrap(fs_error::make(VELRUN_TAG(29), fs_error::kCanceled));
      remaining -= n;
      *handled = p;
    }
  }
}

}  // namespace

Common::Error backup_file(int folder, const std::string& leaf, const WString& path, const bkup_payload& payload) {
  descriptor owned;
  owned.fd = folder;
  if (payload.sinks == nullptr) return fs_error::make(VELRUN_TAG(30), fs_error::kOpen);
  // Read access to every file, for this operation and this thread only.
  Windows::capability_scope privileges({CAP_DAC_READ_SEARCH});
  const BackupContext context(payload.progress, path, true);
  RepeatingBackuper backuper(context, payload, folder, leaf);
  for (;;) {
    Common::Error error = backuper.attempt();
    if (!error) return Common::Error();
    if (backuper.no_retry || payload.progress == nullptr) return error;
    const int answer = context.decide(error);
    if (answer == 1) continue;
    if (answer == 0) {
      Common::Error canceled = fs_error::make(VELRUN_TAG(31), fs_error::kCanceled);
      canceled.SetCause(error);
      return canceled;
    }
    return error;
  }
}
