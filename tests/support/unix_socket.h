// Test helper: a listening Unix stream socket in a temporary directory that other users may reach
// (for a child process that changes its uid before it connects), and the connect of a client.
#ifndef VELRUN_TESTS_SUPPORT_UNIX_SOCKET_H_
#define VELRUN_TESTS_SUPPORT_UNIX_SOCKET_H_

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fs/temp_dir.h"

namespace velrun_test {

inline bool FillAddress(const std::string& path, struct sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket, or -1.
inline int ConnectUnix(const std::string& path) {
  struct sockaddr_un address;
  if (!FillAddress(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd != -1 && ::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class UnixListener {
 public:
  UnixListener() : path_(dir_.at("sock")) {
    struct sockaddr_un address;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!FillAddress(path_, &address) || ::chmod(dir_.path().c_str(), 0755) != 0 ||
        ::bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path_.c_str(), 0777) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~UnixListener() {
    if (fd_ != -1) ::close(fd_);
  }
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  bool ok() const { return fd_ != -1; }
  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return dir_.at(name); }
  // The next client's socket, or -1.
  int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_UNIX_SOCKET_H_
