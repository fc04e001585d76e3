#include "network/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "network/pipe_impl.h"
#include "network/socket_descriptor.h"
#include "support/child_test.h"
#include "support/unix_socket.h"
#include "windows/last_error.h"

namespace {

using Network::PipeImpl;

struct PipePair {
  PipePair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    client = std::make_unique<PipeImpl>(fds[0], Network::kClientPipeEnd);
    server = std::make_unique<PipeImpl>(fds[1], Network::kServerPipeEnd);
  }
  std::unique_ptr<PipeImpl> client;
  std::unique_ptr<PipeImpl> server;
};

std::string ReadAll(Network::Pipe& pipe, size_t length) {
  std::string out(length, '\0');
  size_t got = 0;
  while (got < length) {
    const uint32_t n = pipe.Read(&out[got], static_cast<uint32_t>(length - got));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// The raw 4 bytes of a value as the exchange writes it.
void WriteRaw(int fd, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  ASSERT_EQ(::write(fd, bytes, 4), 4);
}

uint32_t ReadRaw(int fd) {
  uint8_t bytes[4] = {};
  EXPECT_EQ(::read(fd, bytes, 4), 4);
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

TEST(Pipe, WritesAndReadsBothWays) {
  PipePair pair;
  EXPECT_TRUE(pair.client->Write("hello", 5));
  EXPECT_TRUE(pair.client->Write(nullptr, 0));
  EXPECT_FALSE(pair.client->Write(nullptr, 3));
  EXPECT_EQ(ReadAll(*pair.server, 5), "hello");
  // More than the socket buffers hold: the writer waits for the reader.
  const std::string big(4 << 20, 'x');
  std::thread writer([&] { EXPECT_TRUE(pair.server->Write(big.data(), static_cast<uint32_t>(big.size()))); });
  EXPECT_EQ(ReadAll(*pair.client, big.size()), big);
  writer.join();
  EXPECT_EQ(pair.client->Read(nullptr, 4), 0u);
  EXPECT_EQ(pair.client->GetKind(), Network::kClientPipeEnd);
  EXPECT_EQ(pair.server->GetKind(), Network::kServerPipeEnd);
}

// A frame's pieces go out in order as one sequence; pieces larger than the socket buffers wait for
// the reader; an interrupt ends such a wait.
TEST(Pipe, WritePiecesWritesInOrderAndWaitsForRoom) {
  PipePair pair;
  Network::IoPieces small;
  small.Add("he", 2);
  small.Add("", 0);
  small.Add("llo", 3);
  EXPECT_TRUE(pair.client->WritePieces(small));
  EXPECT_EQ(ReadAll(*pair.server, 5), "hello");
  const std::string big(4 << 20, 'x');
  Network::IoPieces large;
  large.Add("<", 1);
  large.Add(big.data(), static_cast<uint32_t>(big.size()));
  large.Add(">", 1);
  std::thread writer([&] { EXPECT_TRUE(pair.client->WritePieces(large)); });
  EXPECT_EQ(ReadAll(*pair.server, big.size() + 2), "<" + big + ">");
  writer.join();
  // Nobody reads: the wait for room ends with the interrupt.
  std::atomic<bool> failed{false};
  std::thread blocked([&] {
    while (pair.client->WritePieces(large)) {
    }
    failed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pair.client->Interrupt();
  blocked.join();
  EXPECT_TRUE(failed.load());
  pair.client->Close();
  EXPECT_FALSE(pair.client->WritePieces(small));
  EXPECT_EQ(pair.client->WriteNow(small), 0u);
}

TEST(Pipe, WriteToAGonePeerFails) {
  PipePair pair;
  pair.server.reset();
  Windows::SetLastError(0);
  EXPECT_FALSE(pair.client->Write("x", 1));
  EXPECT_EQ(Windows::GetLastError(), 109u);  // ERROR_BROKEN_PIPE
  char c;
  EXPECT_EQ(pair.client->Read(&c, 1), 0u);
}

TEST(Pipe, InterruptEndsOneWait) {
  PipePair pair;
  char c = 0;
  std::thread reader([&] { EXPECT_EQ(pair.client->Read(&c, 1), 0u); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(pair.client->Interrupt());
  reader.join();
  // The next read waits normally again.
  std::thread second([&] { EXPECT_EQ(pair.client->Read(&c, 1), 1u); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(pair.server->Write("y", 1));
  second.join();
  EXPECT_EQ(c, 'y');
}

TEST(Pipe, ClosedClientEndStopsAndServerCloseDisconnects) {
  PipePair pair;
  char c;
  std::thread reader([&] { EXPECT_EQ(pair.client->Read(&c, 1), 0u); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pair.client->Close();
  reader.join();
  EXPECT_FALSE(pair.client->Write("x", 1));

  PipePair other;
  other.server->Close();
  EXPECT_EQ(other.client->Read(&c, 1), 0u);  // the client sees the end
}

// Close and Interrupt from another thread while both directions are busy: every call returns and
// the ends go away cleanly.
TEST(Pipe, CloseAndInterruptRaceWithTraffic) {
  for (int round = 0; round < 100; ++round) {
    PipePair pair;
    std::atomic<bool> writer_done{false};
    std::thread reader([&] {
      char buffer[256];
      while (pair.client->Read(buffer, sizeof buffer) != 0) {
      }
    });
    std::thread writer([&] {
      const std::string chunk(700, 'w');
      while (pair.server->Write(chunk.data(), static_cast<uint32_t>(chunk.size()))) {
      }
      writer_done = true;
    });
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    pair.client->Close();
    reader.join();
    // The writer blocks once the reader has stopped; an interrupt ends that wait.
    while (!writer_done) {
      pair.server->Interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
  }
}

TEST(Pipe, DetachHandsTheSocketOver) {
  PipePair pair;
  std::vector<uint8_t> description{7};
  std::unique_ptr<Network::SocketDescriptor> descriptor;
  pair.client->Detach(description, descriptor);
  EXPECT_EQ(description, (std::vector<uint8_t>{7, Network::kClientPipeEnd}));
  ASSERT_NE(descriptor, nullptr);
  EXPECT_TRUE(descriptor->IsValid());
  EXPECT_EQ(descriptor->GetSocket(), -1);
  EXPECT_FALSE(pair.client->Write("x", 1));
  // The descriptor still owns the connected socket.
  ASSERT_EQ(::write(descriptor->GetHandle(), "z", 1), 1);
  EXPECT_EQ(ReadAll(*pair.server, 1), "z");
}

TEST(Pipe, HandleExchangeRefusesBadArguments) {
  PipePair pair;
  int fd = 0;
  Network::PeerIdentity peer;
  EXPECT_FALSE(pair.client->SendHandle(3, &fd, 4));
  EXPECT_FALSE(pair.client->SendHandle(Network::kHandleDescriptor, &fd, 8));
  EXPECT_FALSE(pair.client->SendHandle(Network::kHandleDescriptor, nullptr, 4));
  EXPECT_FALSE(pair.server->ReceiveHandle(Network::kHandleDescriptor, &peer, sizeof peer));
  EXPECT_FALSE(pair.server->ReceiveHandle(Network::kHandleIdentity, &fd, 4));
  EXPECT_FALSE(pair.server->ReceiveHandle(0, &fd, 4));
}

TEST(Pipe, PassesADescriptor) {
  PipePair pair;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int received = -1;
  std::thread receiver([&] { EXPECT_TRUE(pair.server->ReceiveHandle(Network::kHandleDescriptor, &received, 4)); });
  EXPECT_TRUE(pair.client->SendHandle(Network::kHandleDescriptor, &fds[1], 4));
  receiver.join();
  ASSERT_NE(received, -1);
  EXPECT_NE(received, fds[1]);
  ::close(fds[1]);
  ASSERT_EQ(::write(received, "q", 1), 1);
  ::close(received);
  char c = 0;
  EXPECT_EQ(::read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'q');
  ::close(fds[0]);
  // The pipe carries data after the exchange as before.
  EXPECT_TRUE(pair.client->Write("after", 5));
  EXPECT_EQ(ReadAll(*pair.server, 5), "after");
}

TEST(Pipe, ADescriptorThatIsNotOpenFailsOnBothSides) {
  PipePair pair;
  int received = -1;
  bool received_ok = true;
  std::thread receiver([&] { received_ok = pair.server->ReceiveHandle(Network::kHandleDescriptor, &received, 4); });
  const int not_open = 987654;
  EXPECT_FALSE(pair.client->SendHandle(Network::kHandleDescriptor, &not_open, 4));
  receiver.join();
  EXPECT_FALSE(received_ok);
  EXPECT_EQ(received, -1);
}

// The receiver of an identity takes the peer's process and user from the kernel; a sender that
// names another process as itself is refused.
TEST(Pipe, IdentityComesFromThePeerCredentials) {
  for (const bool honest : {true, false}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    PipeImpl server(fds[1], Network::kServerPipeEnd);
    std::thread sender([&] {
      ReadRaw(fds[0]);  // the receiver's pid
      WriteRaw(fds[0], 1234);
      WriteRaw(fds[0], honest ? static_cast<uint32_t>(::getpid()) : static_cast<uint32_t>(::getpid()) + 1);
      WriteRaw(fds[0], 1234);
    });
    Network::PeerIdentity peer{};
    EXPECT_EQ(server.ReceiveHandle(Network::kHandleIdentity, &peer, sizeof peer), honest);
    sender.join();
    if (honest) {
      EXPECT_EQ(peer.pid, ::getpid());
      EXPECT_EQ(peer.uid, ::geteuid());
    }
    ::close(fds[0]);
  }
}

// Two processes: a child connects to this process's socket and passes a descriptor, then (as
// another user when this runs as root) its identity.
constexpr char kChildSender[] = "PipeChild.SendsADescriptorAndItsIdentity";
constexpr char kSocketSetting[] = "VELRUN_PIPE_TEST_SOCKET";
constexpr uid_t kOtherUid = 65534;

TEST(PipeChild, SendsADescriptorAndItsIdentity) {
  if (!velrun_test::ChildTestWanted(kChildSender)) GTEST_SKIP() << "run by Pipe.PassesBetweenTwoProcesses";
  const std::string path = std::getenv(kSocketSetting);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    const int fd = velrun_test::ConnectUnix(path);
    ASSERT_NE(fd, -1);
    PipeImpl pipe(fd, Network::kClientPipeEnd);
    ASSERT_TRUE(pipe.SendHandle(Network::kHandleDescriptor, &fds[0], 4));
    ASSERT_EQ(::write(fds[1], "from child", 10), 10);
  }
  // Still this process, as another user: the identity the peer sees is the one at connect().
  if (::geteuid() == 0) {
    ASSERT_EQ(::setuid(kOtherUid), 0);
  }
  const int fd = velrun_test::ConnectUnix(path);
  ASSERT_NE(fd, -1);
  PipeImpl pipe(fd, Network::kClientPipeEnd);
  const uint32_t value = 42;
  ASSERT_TRUE(pipe.SendHandle(Network::kHandleIdentity, &value, 4));
}

TEST(Pipe, PassesBetweenTwoProcesses) {
  velrun_test::UnixListener listener;
  ASSERT_TRUE(listener.ok());
  const std::string& path = listener.path();
  int status = -1;
  std::string output;
  std::thread child([&] {
    status = velrun_test::RunTestInChild(kChildSender, {std::string(kSocketSetting) + "=" + path},
                                         listener.at("child.out"), &output);
  });
  const int first = listener.Accept();
  ASSERT_NE(first, -1);
  PipeImpl one(first, Network::kServerPipeEnd);
  Network::PeerIdentity child_peer{};
  ASSERT_TRUE(one.GetPeerIdentity(&child_peer));
  int received = -1;
  ASSERT_TRUE(one.ReceiveHandle(Network::kHandleDescriptor, &received, 4));
  char text[10] = {};
  EXPECT_EQ(::read(received, text, sizeof text), 10);
  EXPECT_EQ(std::string(text, 10), "from child");
  ::close(received);

  const int second = listener.Accept();
  ASSERT_NE(second, -1);
  PipeImpl two(second, Network::kServerPipeEnd);
  Network::PeerIdentity peer{};
  EXPECT_TRUE(two.ReceiveHandle(Network::kHandleIdentity, &peer, sizeof peer));
  child.join();
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(child_peer.pid, ::getpid());
  EXPECT_EQ(peer.pid, child_peer.pid);
  EXPECT_EQ(peer.uid, ::geteuid() == 0 ? kOtherUid : ::geteuid());
}

}  // namespace
