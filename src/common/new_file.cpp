#include "common/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/random.h"

namespace Common {

std::string FreshName(const std::string& prefix) {
  // O_EXCL makes a name safe; randomness only keeps a planted name from blocking every attempt.
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = 0;
  if (!GenerateRandom(&bits, sizeof bits))
    bits = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  bits ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return prefix + text;
}

NewFile::NewFile(const std::string& target, mode_t mode) : target_(target) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // A hidden name of at most 255 bytes.
    const std::string candidate = folder + FreshName("." + name.substr(0, 200) + ".");
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd_ >= 0) {
      path_ = candidate;
      return;
    }
    error_ = errno;
    if (error_ != EEXIST) return;
  }
}

NewFile::~NewFile() {
  if (stream_ != nullptr)
    std::fclose(stream_);
  else if (fd_ >= 0)
    ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::FILE* NewFile::stream() {
  if (stream_ == nullptr && fd_ >= 0) stream_ = ::fdopen(fd_, "wb");
  return stream_;
}

int NewFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return EBADF;
  if (stream_ != nullptr) return std::fwrite(data, 1, size, stream_) == size ? 0 : (errno != 0 ? errno : EIO);
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    at += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

int NewFile::Commit() {
  if (fd_ < 0) return EBADF;
  bool written = stream_ == nullptr || (std::fflush(stream_) == 0 && std::ferror(stream_) == 0);
  written = written && ::fsync(fd_) == 0;
  int err = written ? 0 : (errno != 0 ? errno : EIO);
  const int closed = stream_ != nullptr ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && err == 0) err = errno;
  stream_ = nullptr;
  fd_ = -1;
  if (err != 0) return err;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
  path_.clear();
  return 0;
}

}  // namespace Common
