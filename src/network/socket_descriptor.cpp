#include "network/socket_descriptor.h"

#include <unistd.h>

namespace Network {

SocketDescriptorDefault::~SocketDescriptorDefault() {
  if (socket_ != -1) ::close(socket_);
}

int SocketDescriptorDefault::ReleaseSocket() {
  const int socket = socket_;
  socket_ = -1;
  return socket;
}

}  // namespace Network
