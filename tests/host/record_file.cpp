#include "record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velrun_test_host {

RecordFile::~RecordFile() {
  if (fd_ != -1) ::close(fd_);
}

bool RecordFile::StillThere() const {
  struct stat now;
  return ::stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

void RecordFile::Append(const std::string& line) {
  if (path_.empty()) return;
  std::string text = line + "\n";
  std::lock_guard<std::mutex> hold(mutex_);
  if (fd_ != -1 && !StillThere()) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ == -1) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat opened;
    if (fd_ == -1) return;
    if (::fstat(fd_, &opened) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
  }
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace velrun_test_host
