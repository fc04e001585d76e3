// Test helper: a socket pair whose one end becomes a connection's stream and whose other end the
// test reads and writes as raw connectivity packets.
#ifndef VELRUN_TESTS_SUPPORT_PACKET_PEER_H_
#define VELRUN_TESTS_SUPPORT_PACKET_PEER_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "network/interruptible_socket.h"
#include "network/wire.h"

namespace velrun_test {

struct RawPacket {
  uint32_t version = 2;
  uint16_t signature = 0x5F3B;
  uint8_t kind = 0;
  uint64_t id = 0;
  std::vector<uint8_t> body;
};

inline std::vector<uint8_t> EncodeRawPacket(const RawPacket& packet) {
  std::vector<uint8_t> out(19 + packet.body.size());
  Network::StoreLE32(out.data(), packet.version);
  Network::StoreLE16(out.data() + 4, packet.signature);
  out[6] = packet.kind;
  Network::StoreLE64(out.data() + 7, packet.id);
  Network::StoreLE32(out.data() + 15, static_cast<uint32_t>(packet.body.size()));
  std::copy(packet.body.begin(), packet.body.end(), out.begin() + 19);
  return out;
}

class PacketPeer {
 public:
  PacketPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      stream_fd_ = fds[0];
      fd_ = fds[1];
    }
  }
  ~PacketPeer() { Close(); if (stream_fd_ != -1) ::close(stream_fd_); }
  PacketPeer(const PacketPeer&) = delete;
  PacketPeer& operator=(const PacketPeer&) = delete;

  // The connection's end (once).
  std::unique_ptr<Network::StreamSocket> TakeStream() {
    const int fd = stream_fd_;
    stream_fd_ = -1;
    return std::make_unique<Network::InterruptibleSocketImpl>(fd);
  }

  void Close() {
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
  }

  bool Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Send(const RawPacket& packet) { return Write(EncodeRawPacket(packet)); }

  // Exactly `size` bytes within `ms`, or false (end of stream, time-out).
  bool ReadExact(uint8_t* out, size_t size, int ms = 10000) {
    size_t done = 0;
    while (done < size) {
      struct pollfd wait = {fd_, POLLIN, 0};
      if (::poll(&wait, 1, ms) <= 0) return false;
      const ssize_t n = ::recv(fd_, out + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool Read(RawPacket& packet, int ms = 10000) {
    uint8_t head[19];
    if (!ReadExact(head, sizeof head, ms)) return false;
    packet.version = Network::LoadLE32(head);
    packet.signature = Network::LoadLE16(head + 4);
    packet.kind = head[6];
    packet.id = Network::LoadLE64(head + 7);
    packet.body.assign(Network::LoadLE32(head + 15), 0);
    return packet.body.empty() || ReadExact(packet.body.data(), packet.body.size(), ms);
  }

  // True when the other end closed within `ms` with nothing else arriving (the end of the stream,
  // or a reset when it closed with bytes unread).
  bool SeesEnd(int ms = 10000) {
    struct pollfd wait = {fd_, POLLIN, 0};
    if (::poll(&wait, 1, ms) <= 0) return false;
    uint8_t byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }

  int fd() const { return fd_; }

 private:
  int stream_fd_ = -1;
  int fd_ = -1;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_PACKET_PEER_H_
