// Network::SocketDescriptor: what a stream leaves behind when it detaches, owning the stream's
// socket until a new stream adopts it. Destroying a descriptor closes what it still owns.
#ifndef VELRUN_NETWORK_SOCKET_DESCRIPTOR_H_
#define VELRUN_NETWORK_SOCKET_DESCRIPTOR_H_

#include <memory>

#include "common/types.h"

namespace Network {

class SocketDescriptor : public Common::NonCopyable {
 public:
  virtual ~SocketDescriptor() = default;
  virtual bool IsValid() const = 0;
  // The socket of a stream socket, -1 for other kinds.
  virtual int GetSocket() const = 0;
  // Returns the socket and forgets it; -1 for other kinds.
  virtual int ReleaseSocket() = 0;
  // The descriptor held, whatever its kind; -1 when none.
  virtual int GetHandle() const = 0;
};

using SocketDescriptorPtr = std::unique_ptr<SocketDescriptor>;

// Owns the socket of a detached TCP stream.
class SocketDescriptorDefault final : public SocketDescriptor {
 public:
  explicit SocketDescriptorDefault(int socket) : socket_(socket) {}
  ~SocketDescriptorDefault() override;
  bool IsValid() const override { return socket_ != -1; }
  int GetSocket() const override { return socket_; }
  int ReleaseSocket() override;
  int GetHandle() const override { return socket_; }

 private:
  int socket_;
};

// Owns the socket of a detached pipe end.
class PipeSocketDescriptor final : public SocketDescriptor {
 public:
  explicit PipeSocketDescriptor(int fd) : fd_(fd) {}
  ~PipeSocketDescriptor() override;
  bool IsValid() const override { return fd_ != -1; }
  int GetSocket() const override { return -1; }
  int ReleaseSocket() override { return -1; }
  int GetHandle() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_SOCKET_DESCRIPTOR_H_
