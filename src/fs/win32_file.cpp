#include "fs/win32_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/system_messages.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/win32_file.cpp");

// Linux moves at most about 2 GiB per call; larger requests go in pieces.
constexpr uint32_t kMaxTransfer = 1u << 30;

// Failures that a write treats as "nothing written" before it gives up with its error.
bool is_soft_write_failure(uint32_t win32) {
  return win32 == Common::Win32::kAccessDenied || win32 == Common::Win32::kWriteProtect ||
         win32 == 39 /* ERROR_HANDLE_DISK_FULL */ || win32 == Common::Win32::kInvalidParameter ||
         win32 == Common::Win32::kDiskFull;
}

timespec to_timespec(int64_t ms) {
  if (ms == 0) return timespec{0, UTIME_OMIT};
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 1000000)};
}

}  // namespace

win32_file::~win32_file() {
  if (fd_ >= 0) ::close(fd_);
}

bool win32_file::read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (failed()) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t chunk = std::min(size, kMaxTransfer);
  uint32_t remaining = size;
  while (remaining != 0) {
    const uint32_t ask = std::min(chunk, remaining);
    const ssize_t r = ::read(fd_, out, ask);
    if (r < 0) {
      if (errno == EINTR) continue;
      if ((errno == ENOMEM || errno == ENOBUFS) && chunk > 4096) {
        chunk = std::max<uint32_t>((chunk + 1) / 2, 4096);
        continue;
      }
      return fail(fs_error::function(VELRUN_TAG(1), fs_error::kRead, "ReadFile", fs_error::last_win32()));
    }
    *got += static_cast<uint32_t>(r);
    if (static_cast<uint32_t>(r) < ask) break;
    out += r;
    remaining -= static_cast<uint32_t>(r);
  }
  return true;
}

bool win32_file::write(const void* buffer, uint32_t size, uint32_t* put) {
  *put = 0;
  if (failed()) return false;
  auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t chunk = std::min(size, kMaxTransfer);
  uint32_t remaining = size;
  uint32_t soft_failure = 0;
  while (remaining != 0) {
    const uint32_t ask = std::min(chunk, remaining);
    ssize_t r = ::write(fd_, in, ask);
    if (r < 0) {
      if (errno == EINTR) continue;
      const uint32_t win32 = fs_error::last_win32();
      if (!is_soft_write_failure(win32))
        return fail(fs_error::function(VELRUN_TAG(2), fs_error::kWrite, "WriteFile", win32));
      soft_failure = win32;
      r = 0;
    }
    if (r == 0) {
      if (chunk < 2) break;
      chunk = (chunk + 1) / 2;
      continue;
    }
    soft_failure = 0;
    *put += static_cast<uint32_t>(r);
    remaining -= static_cast<uint32_t>(r);
    in += r;
    // A short count is not the end on POSIX: the next call reports why (a full disk, say).
    if (remaining <= chunk) chunk = std::max<uint32_t>((remaining + 1) / 2, 1);
  }
  if (soft_failure != 0)
    return fail(fs_error::function(VELRUN_TAG(3), fs_error::kWrite, "WriteFile", soft_failure));
  return true;
}

bool win32_file::flush() {
  if (failed()) return false;
  if (::fsync(fd_) != 0 && errno != EINVAL)
    return fail(fs_error::function(VELRUN_TAG(4), fs_error::kWrite, "FlushFileBuffers", fs_error::last_win32()));
  return true;
}

uint64_t win32_file::seek(int64_t offset, int whence) {
  if (failed()) return 0;
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) {
    fail(fs_error::function(VELRUN_TAG(5), fs_error::kSeek, "SetFilePointer", fs_error::last_win32()));
    return 0;
  }
  return static_cast<uint64_t>(r);
}

uint64_t win32_file::seek_set(int64_t position) { return seek(position, SEEK_SET); }
uint64_t win32_file::seek_cur(int64_t delta) { return seek(delta, SEEK_CUR); }
uint64_t win32_file::seek_end(int64_t delta) { return seek(delta, SEEK_END); }

bool win32_file::set_size(uint64_t size) {
  if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fail(fs_error::function(VELRUN_TAG(6), fs_error::kSeek, "SetFilePointer",
                                   Common::Win32::kInvalidParameter));
  seek_set(static_cast<int64_t>(size));
  if (failed()) return false;
  int r;
  do r = ::ftruncate(fd_, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  if (r != 0)
    return fail(fs_error::function(VELRUN_TAG(7), fs_error::kWrite, "SetEndOfFile", fs_error::last_win32()));
  return true;
}

bool win32_file::lock(uint64_t offset, uint64_t length, short type, bool wait, const char* function) {
  if (failed()) return false;
  // A zero-length range locks nothing, as on Windows.
  if (length == 0) return true;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMax)
    return fail(fs_error::function(VELRUN_TAG(8), fs_error::kLockFailed, function,
                                   Common::Win32::kInvalidParameter));
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A range reaching past the largest offset means "to the end and beyond" (length 0 here).
  lock.l_len = length > kMax - offset ? 0 : static_cast<off_t>(length);
  int r;
  do r = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    uint32_t win32 = fs_error::last_win32();
    if (errno == EACCES) win32 = 33;  // a conflicting lock, as EAGAIN: ERROR_LOCK_VIOLATION
    return fail(fs_error::function(VELRUN_TAG(9), fs_error::kLockFailed, function, win32));
  }
  return true;
}

bool win32_file::lock_shared(uint64_t offset, uint64_t length, bool wait) {
  return lock(offset, length, F_RDLCK, wait, "LockFileEx");
}

bool win32_file::lock_exclusive(uint64_t offset, uint64_t length, bool wait) {
  return lock(offset, length, F_WRLCK, wait, "LockFileEx");
}

bool win32_file::unlock(uint64_t offset, uint64_t length) { return lock(offset, length, F_UNLCK, false, "UnlockFileEx"); }

void win32_file::control(control_request* request) {
  if (failed()) return;
  switch (request->code) {
    case control_wioc: {
      // No device control passes through on this platform; the file's error stays as it is.
      auto* r = static_cast<wioc_request*>(request);
      r->returned = 0;
      r->win32 = Common::Win32::kNotSupported;
      return;
    }
    case control_alcm: {
      auto* r = static_cast<alcm_request*>(request);
      r->ranges = nullptr;
      const off_t here = ::lseek(fd_, 0, SEEK_CUR);
      std::vector<uint64_t> ranges;
      const uint64_t end = r->length > UINT64_MAX - r->offset ? UINT64_MAX : r->offset + r->length;
      uint64_t pos = r->offset;
      bool ok = here >= 0;
      while (ok && pos < end && pos <= static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        const off_t data = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0) {
          ok = errno == ENXIO;  // no data after pos
          break;
        }
        if (static_cast<uint64_t>(data) >= end) break;
        const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
        if (hole < 0) {
          ok = false;
          break;
        }
        const uint64_t stop = std::min<uint64_t>(static_cast<uint64_t>(hole), end);
        ranges.push_back(static_cast<uint64_t>(data));
        ranges.push_back(stop - static_cast<uint64_t>(data));
        pos = static_cast<uint64_t>(hole);
      }
      const uint32_t win32 = ok ? 0 : fs_error::last_win32();
      if (here >= 0) ::lseek(fd_, here, SEEK_SET);
      if (!ok) {
        fail(fs_error::function(VELRUN_TAG(10), fs_error::kNotSupported, "FSCTL_QUERY_ALLOCATED_RANGES", win32));
        return;
      }
      auto* block = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * (1 + ranges.size())));
      if (block == nullptr) {
        fail(fs_error::make(VELRUN_TAG(11), fs_error::kNoMemory));
        return;
      }
      block[0] = ranges.size() / 2;
      std::copy(ranges.begin(), ranges.end(), block + 1);
      r->ranges = block;
      return;
    }
    case control_sftm: {
      auto* r = static_cast<sftm_request*>(request);
      // The creation time cannot be set on this platform; it is left as it is.
      const timespec times[2] = {to_timespec(r->access_time), to_timespec(r->write_time)};
      if (::futimens(fd_, times) != 0)
        fail(fs_error::function(VELRUN_TAG(12), fs_error::kWrite, "SetFileTime", fs_error::last_win32()));
      return;
    }
    case control_cmpr:
      fail(fs_error::function(VELRUN_TAG(13), fs_error::kNotSupported, "FSCTL_SET_COMPRESSION",
                              Common::Win32::kNotSupported));
      return;
    case control_sdat: {
      auto* r = static_cast<sdat_request*>(request);
      if (r->length == 0) return;
      constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
      if (r->offset > kMax) {
        fail(fs_error::function(VELRUN_TAG(14), fs_error::kWrite, "FSCTL_SET_ZERO_DATA",
                                Common::Win32::kInvalidParameter));
        return;
      }
      const uint64_t length = std::min(r->length, kMax - r->offset);
      if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r->offset),
                      static_cast<off_t>(length)) != 0)
        fail(fs_error::function(VELRUN_TAG(15), fs_error::kWrite, "FSCTL_SET_ZERO_DATA", fs_error::last_win32()));
      return;
    }
    default:
      file_object::control(request);
  }
}

bool win32_nocache_file::write(const void* buffer, uint32_t size, uint32_t* put) {
  *put = 0;
  if (failed()) return false;
  const uint32_t s = sector_size_ != 0 ? sector_size_ : 512;
  auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t remaining = size;
  uint32_t chunk = std::min({size, chunk_limit_, kMaxTransfer});
  uint32_t soft_failure = 0;
  for (;;) {
    const uint32_t ask = std::min(chunk, remaining) / s * s;
    ssize_t r = 0;
    if (ask != 0) {
      r = ::write(fd_, in, ask);
      if (r < 0) {
        if (errno == EINTR) continue;
        const uint32_t win32 = fs_error::last_win32();
        if (is_soft_write_failure(win32)) {
          soft_failure = win32;
          r = 0;
        } else if ((errno == EIO || errno == ENOMEM || errno == ENOBUFS) && chunk > s) {
          chunk = (chunk + s) / 2;
          chunk_limit_ = chunk;
          continue;
        } else {
          return fail(fs_error::function(VELRUN_TAG(16), fs_error::kWrite, "WriteFileNoCache", win32));
        }
      }
    }
    if (r == 0) {
      if (chunk <= s) break;
      chunk = (chunk + s) / 2;
      continue;
    }
    soft_failure = 0;
    *put += static_cast<uint32_t>(r);
    remaining -= static_cast<uint32_t>(r);
    in += r;
    if (remaining < s) break;
    if (chunk >= remaining) chunk = (s + remaining) / 2;
  }
  if (soft_failure != 0)
    return fail(fs_error::function(VELRUN_TAG(17), fs_error::kWrite, "WriteFileNoCache", soft_failure));
  return true;
}
