// Test helper: a Network::StreamSocket that reads from given bytes and collects what is sent.
// Reads deliver at most `chunk` bytes each, as a socket may; the end of the bytes ends the stream.
#ifndef VELRUN_TESTS_NETWORK_MEMORY_STREAM_H_
#define VELRUN_TESTS_NETWORK_MEMORY_STREAM_H_

#include <algorithm>
#include <cstring>
#include <string>

#include "network/stream_socket.h"

namespace velrun_test {

class MemoryStream : public Network::StreamSocket {
 public:
  explicit MemoryStream(std::string input, size_t chunk = 1 << 20) : input_(std::move(input)), chunk_(chunk) {}

  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool Send(const void* d1, uint32_t l1, const void* d2, uint32_t l2, const void* d3, uint32_t l3) override {
    if (l1 != 0) sent_.append(static_cast<const char*>(d1), l1);
    if (l2 != 0) sent_.append(static_cast<const char*>(d2), l2);
    if (l3 != 0) sent_.append(static_cast<const char*>(d3), l3);
    ++sends_;
    return true;
  }
  uint32_t Receive(void* d1, uint32_t c1, void* d2, uint32_t c2, bool once) override {
    char* pieces[2] = {static_cast<char*>(d1), static_cast<char*>(d2)};
    uint32_t capacities[2] = {c1, c2};
    uint32_t total = 0;
    for (int i = 0; i < 2; ++i) {
      while (capacities[i] > 0) {
        const size_t n = std::min({static_cast<size_t>(capacities[i]), chunk_, input_.size() - position_});
        if (n == 0) return total;
        std::memcpy(pieces[i], input_.data() + position_, n);
        pieces[i] += n;
        capacities[i] -= static_cast<uint32_t>(n);
        position_ += n;
        total += static_cast<uint32_t>(n);
        if (once) return total;
      }
    }
    return total;
  }
  bool Interrupt() override { return false; }
  void Shutdown() override {}
  void Detach(std::vector<uint8_t>*, Network::SocketDescriptorPtr*) override {}
  Network::Socket* GetSocket() override { return nullptr; }
  uint8_t GetKind() override { return Network::kStreamKindTcp; }

  const std::string& Sent() const { return sent_; }
  size_t Position() const { return position_; }
  int Sends() const { return sends_; }

 private:
  std::string input_;
  size_t chunk_;
  size_t position_ = 0;
  std::string sent_;
  int sends_ = 0;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_NETWORK_MEMORY_STREAM_H_
