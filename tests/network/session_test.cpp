#include "network/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sync.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/network_error.h"
#include "network/part_wait.h"
#include "network/session_impl.h"
#include "support/env_scope.h"
#include "support/trace_capture.h"
#include "windows/last_error.h"
#include "loopback.h"

namespace {

using Network::ChannelProxy;
using Network::Session;

std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Frame(uint16_t type, const std::string& body) {
  return std::string{char(type), char(type >> 8)} + Le32(static_cast<uint32_t>(body.size())) + body;
}

class Status : public Session::StatusCallback {
 public:
  void OnOpened(Session*, const std::shared_ptr<Session>&, uint32_t parameter) override {
    opened++;
    last_parameter = parameter;
  }
  void OnClosed(Session*) override {
    closed++;
    closed_event.Set();
  }
  bool WaitClosed() { return closed_event.TimedWait(10000); }

  std::atomic<int> opened{0}, closed{0};
  std::atomic<uint32_t> last_parameter{0};
  Common::Event closed_event{true, false};
};

class Empty : public Session::OnEmptyCallback {
 public:
  void OnEmpty() override { count++; }
  std::atomic<int> count{0};
};

// Echoes every channel the peer opens, on a thread of its own; opens a channel back when the open
// data is "back" and writes "hello" on it.
class EchoAcceptor : public Session::OnChannelCallback {
 public:
  ~EchoAcceptor() override { Join(); }
  void OnChannel(Session* session, std::unique_ptr<ChannelProxy> proxy, const uint8_t* data, size_t length) override {
    const std::string open(reinterpret_cast<const char*>(data), length);
    std::shared_ptr<ChannelProxy> channel(std::move(proxy));
    std::lock_guard<std::mutex> hold(mutex_);
    opens.push_back(open);
    threads_.emplace_back([this, channel, session, open] {
      if (open == "back") {
        std::unique_ptr<ChannelProxy> back = session->OpenChannel("from acceptor", 13, true);
        if (back != nullptr) back->Send("hello", 5, nullptr, 0, nullptr, 0);
      }
      char buffer[8192];
      for (;;) {
        const uint32_t n = channel->Receive(buffer, sizeof(buffer), nullptr, 0, true);
        if (n == 0 || !channel->Send(buffer, n, nullptr, 0, nullptr, 0)) break;
      }
      ended++;
    });
  }
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  std::vector<std::string> Opens() {
    std::lock_guard<std::mutex> hold(mutex_);
    return opens;
  }
  std::atomic<int> ended{0};  // echo threads done

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> opens;
};

// Keeps the channels the peer opens.
class KeepAcceptor : public Session::OnChannelCallback {
 public:
  void OnChannel(Session*, std::unique_ptr<ChannelProxy> proxy, const uint8_t*, size_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    thread_ = std::this_thread::get_id();
    channels_.push_back(std::move(proxy));
    arrived_.notify_all();
  }
  std::unique_ptr<ChannelProxy> Take() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!arrived_.wait_for(hold, std::chrono::seconds(10), [this] { return !channels_.empty(); })) return nullptr;
    std::unique_ptr<ChannelProxy> first = std::move(channels_.front());
    channels_.erase(channels_.begin());
    return first;
  }
  // The thread of the last call.
  std::thread::id Thread() {
    std::lock_guard<std::mutex> hold(mutex_);
    return thread_;
  }

 private:
  std::thread::id thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::unique_ptr<ChannelProxy>> channels_;
};

class RecordingAllocator : public Network::ChannelBufferAllocator {
 public:
  explicit RecordingAllocator(std::vector<uint32_t>* sizes) : sizes_(sizes) {}
  std::shared_ptr<Network::ChannelBuffer> Allocate(uint32_t length) override {
    sizes_->push_back(length);
    return inner_.Allocate(length);
  }

 private:
  std::vector<uint32_t>* sizes_;
  Network::DefaultBufferAllocator inner_;
};

std::pair<int, int> UnixPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {fds[0], fds[1]};
}

std::shared_ptr<Session> Start(int fd, Session::OnChannelCallback* acceptor = nullptr,
                               std::shared_ptr<Status> status = nullptr, std::vector<uint32_t>* sizes = nullptr) {
  std::unique_ptr<Network::ChannelBufferAllocator> allocator;
  if (sizes != nullptr) allocator.reset(new RecordingAllocator(sizes));
  else allocator.reset(new Network::DefaultBufferAllocator());
  return Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(fd), acceptor, std::move(status),
                                7, std::move(allocator));
}

// `size` bytes that tell their position, so that a misplaced piece shows.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + seed);
  return bytes;
}

std::string ReceiveExactly(Network::StreamSocket* stream, size_t size) {
  std::string out(size, '\0');
  const uint32_t got = stream->Receive(&out[0], static_cast<uint32_t>(size), nullptr, 0, false);
  out.resize(got);
  return out;
}

// Reads raw bytes from a descriptor until `size` arrived (or 10 s passed).
std::string ReadRaw(int fd, size_t size) {
  std::string out;
  while (out.size() < size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof(buffer), size - out.size()));
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void WriteRaw(int fd, const std::string& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

TEST(Session, ChannelsFromBothSidesCarryDataBothWays) {
  for (const bool over_tcp : {false, true}) {
    const auto fds = over_tcp ? velrun_test::TcpPair() : UnixPair();
    EchoAcceptor echo;
    KeepAcceptor keep;
    auto status = std::make_shared<Status>();
    std::shared_ptr<Session> a = Start(fds.first, &keep, status);
    std::shared_ptr<Session> b = Start(fds.second, &echo);
    EXPECT_EQ(status->opened.load(), 1);
    EXPECT_EQ(status->last_parameter.load(), 7u);

    std::unique_ptr<ChannelProxy> channel = a->OpenChannel("plain", 5, true);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetKind(), Network::kStreamKindInterruptible);
    EXPECT_TRUE(channel->Send("ping", 4, "-", 1, "pong", 4));
    EXPECT_EQ(ReceiveExactly(channel.get(), 9), "ping-pong");
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_TRUE(channel->Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0));
    EXPECT_EQ(ReceiveExactly(channel.get(), big.size()), big);

    // The peer opens a channel back.
    std::unique_ptr<ChannelProxy> asks = a->OpenChannel("back", 4, false);
    ASSERT_NE(asks, nullptr);
    std::unique_ptr<ChannelProxy> back = keep.Take();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ReceiveExactly(back.get(), 5), "hello");
    EXPECT_TRUE(asks->Send("z", 1, nullptr, 0, nullptr, 0));
    EXPECT_EQ(ReceiveExactly(asks.get(), 1), "z");

    channel.reset();
    asks.reset();
    back.reset();
    a->Close();
    echo.Join();
    EXPECT_EQ(status->closed.load(), 1);
    std::vector<std::string> expected{"plain", "back"};
    EXPECT_EQ(echo.Opens(), expected);
    b->Close();
  }
}

// Data sent before the peer accepts is queued, and goes first, in order.
TEST(Session, DataSentBeforeAcceptArrivesFirstInOrder) {
  const auto fds = UnixPair();
  std::shared_ptr<Session> a = Start(fds.first);
  std::unique_ptr<ChannelProxy> channel = a->OpenChannel("x", 1, false);
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->Send("one", 3, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(channel->Send("tw", 2, "o", 1, nullptr, 0));
  EXPECT_EQ(ReadRaw(fds.second, 11), Frame(2, Le32(1) + "x"));
  WriteRaw(fds.second, Frame(3, Le32(40) + Le32(1)));
  std::thread later([&] { EXPECT_TRUE(channel->Send("three", 5, nullptr, 0, nullptr, 0)); });
  EXPECT_EQ(ReadRaw(fds.second, 13 + 13 + 15),
            Frame(6, Le32(1) + "one") + Frame(6, Le32(1) + "two") + Frame(6, Le32(1) + "three"));
  later.join();
  // Data for our channel comes under the peer's id.
  WriteRaw(fds.second, Frame(6, Le32(40) + "back") + Frame(6, Le32(41) + "lost") + Frame(6, Le32(40) + "!"));
  EXPECT_EQ(ReceiveExactly(channel.get(), 5), "back!");
  channel.reset();
  EXPECT_EQ(ReadRaw(fds.second, 10), Frame(5, Le32(1)));
  a->Close();
  ::close(fds.second);
}

TEST(Session, CloseWithThreeChannelsTellsOnce) {
  const auto fds = UnixPair();
  EchoAcceptor echo;
  auto status = std::make_shared<Status>();
  Empty empty, removed;
  std::shared_ptr<Session> a = Start(fds.first, nullptr, status);
  std::shared_ptr<Session> b = Start(fds.second, &echo);
  a->AddOnEmptyCallback(&empty);
  a->AddOnEmptyCallback(&removed);
  a->RemoveOnEmptyCallback(&removed);
  std::vector<std::unique_ptr<ChannelProxy>> channels;
  for (int i = 0; i < 3; ++i) {
    channels.push_back(a->OpenChannel("c", 1, true));
    ASSERT_NE(channels.back(), nullptr);
  }
  a->Close();
  a->Close();
  EXPECT_EQ(status->closed.load(), 1);
  EXPECT_EQ(empty.count.load(), 1);
  char c;
  for (auto& channel : channels) {
    EXPECT_EQ(channel->Receive(&c, 1, nullptr, 0, false), 0u);
    EXPECT_FALSE(channel->Send("a", 1, nullptr, 0, nullptr, 0));
  }
  channels.clear();
  EXPECT_EQ(empty.count.load(), 1);
  EXPECT_EQ(removed.count.load(), 0);
  EXPECT_EQ(a->OpenChannel("c", 1, false), nullptr);
  EXPECT_FALSE(a->Ping());
  echo.Join();
  b->Close();
}

// Removing channels one by one: OnEmpty when the last goes.
TEST(Session, EmptyWhenTheLastChannelGoes) {
  const auto fds = UnixPair();
  EchoAcceptor echo;
  Empty empty;
  std::shared_ptr<Session> a = Start(fds.first);
  std::shared_ptr<Session> b = Start(fds.second, &echo);
  a->AddOnEmptyCallback(&empty);
  std::unique_ptr<ChannelProxy> one = a->OpenChannel("1", 1, true);
  std::unique_ptr<ChannelProxy> two = a->OpenChannel("2", 1, true);
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(a->Ping());
  one.reset();
  EXPECT_EQ(empty.count.load(), 0);
  two.reset();
  EXPECT_EQ(empty.count.load(), 1);
  a->Close();
  echo.Join();
  b->Close();
}

// An empty callback that takes its time, so that another thread can act while it runs.
class SlowEmpty : public Session::OnEmptyCallback {
 public:
  void OnEmpty() override {
    entered.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    returned = true;
  }
  Common::Event entered{true, false};
  std::atomic<bool> returned{false};
};

// The owner of a callback may destroy it once RemoveOnEmptyCallback returned, even while the
// empty check runs on another thread: a callback removed before its turn is not called, and the
// removal of a running one waits for it to return.
TEST(Session, RemovingAnEmptyCallbackWhileTheCheckRuns) {
  for (bool remove_running : {false, true}) {
    SCOPED_TRACE(remove_running ? "remove the running callback" : "remove the next callback");
    const auto fds = UnixPair();
    EchoAcceptor echo;
    SlowEmpty slow;
    Empty next;
    std::shared_ptr<Session> a = Start(fds.first);
    std::shared_ptr<Session> b = Start(fds.second, &echo);
    a->AddOnEmptyCallback(&slow);
    a->AddOnEmptyCallback(&next);
    std::unique_ptr<ChannelProxy> channel = a->OpenChannel("c", 1, true);
    ASSERT_NE(channel, nullptr);
    std::thread last([&channel] { channel.reset(); });  // the empty check runs on this thread
    ASSERT_TRUE(slow.entered.TimedWait(10000));
    if (remove_running) {
      a->RemoveOnEmptyCallback(&slow);
      EXPECT_TRUE(slow.returned.load());
    } else {
      a->RemoveOnEmptyCallback(&next);
    }
    last.join();
    EXPECT_EQ(next.count.load(), remove_running ? 1 : 0);
    a->Close();
    echo.Join();
    b->Close();
  }
}

// What a hostile or broken peer sends ends the session, or is dropped.
TEST(Session, ProtocolViolationsEndTheSession) {
  const struct {
    const char* name;
    std::string frames;
  } cases[] = {
      {"type 8", Frame(8, "")},
      {"open without id", Frame(2, "ab")},
      {"accept with one id", Frame(3, Le32(1))},
      {"shutdown without id", Frame(4, "")},
      {"remove without id", Frame(5, "x")},
      {"data without id", Frame(6, "abc")},
      {"control body over 256", Frame(4, std::string(257, '\0'))},
      {"session close", Frame(1, "")},
      {"cut header", std::string("\x06\x00\x10", 3)},
  };
  for (const auto& c : cases) {
    const auto fds = UnixPair();
    auto status = std::make_shared<Status>();
    std::shared_ptr<Session> a = Start(fds.first, nullptr, status);
    std::unique_ptr<ChannelProxy> channel = a->OpenChannel("", 0, false);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(ReadRaw(fds.second, 10), Frame(2, Le32(1))) << c.name;
    WriteRaw(fds.second, Frame(3, Le32(9) + Le32(1)) + Frame(7, Le32(0)) + c.frames);
    if (c.name == std::string("cut header")) ::shutdown(fds.second, SHUT_WR);
    ASSERT_TRUE(status->WaitClosed()) << c.name;
    char byte;
    EXPECT_EQ(channel->Receive(&byte, 1, nullptr, 0, false), 0u) << c.name;
    EXPECT_FALSE(channel->Send("a", 1, nullptr, 0, nullptr, 0)) << c.name;
    // The reader lets go of the carrier after it told the status callback.
    for (int i = 0; i < 2000 && channel->GetKind() != Network::kStreamKindNone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(channel->GetKind(), Network::kStreamKindNone) << c.name;
    channel.reset();
    a.reset();
    ::close(fds.second);
  }
}

// A frame claiming 4 GiB that brings 10 bytes takes one bounded buffer; the early end ends the session.
TEST(Session, ClaimedLengthsAllocateBoundedBuffers) {
  const auto fds = UnixPair();
  auto status = std::make_shared<Status>();
  std::vector<uint32_t> sizes;
  std::shared_ptr<Session> a = Start(fds.first, nullptr, status, &sizes);
  std::unique_ptr<ChannelProxy> channel = a->OpenChannel("", 0, false);
  EXPECT_EQ(ReadRaw(fds.second, 10), Frame(2, Le32(1)));
  WriteRaw(fds.second, Frame(3, Le32(9) + Le32(1)));
  WriteRaw(fds.second, std::string("\x06\x00\xFF\xFF\xFF\xFF", 6) + Le32(9) + "abcdef");
  EXPECT_EQ(ReceiveExactly(channel.get(), 6), "abcdef");
  ::shutdown(fds.second, SHUT_WR);
  ASSERT_TRUE(status->WaitClosed());
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], Network::kChannelBufferLimit);
  char byte;
  EXPECT_EQ(channel->Receive(&byte, 1, nullptr, 0, false), 0u);
  channel.reset();
  a.reset();
  ::close(fds.second);
}

// Large blocks that come back serve the next large pieces, small pieces get blocks of their own size,
// and blocks outlive their allocator.
TEST(Session, TheAllocatorKeepsAFewLargeBlocksForTheNextPieces) {
  using Network::DefaultBufferAllocator;
  auto allocator = std::make_unique<DefaultBufferAllocator>();
  constexpr size_t kOut = DefaultBufferAllocator::kKeptBlocks + 2;
  std::vector<std::shared_ptr<Network::ChannelBuffer>> out;
  std::vector<const void*> given;
  for (size_t i = 0; i < kOut; ++i) {
    // Every large length gets a block for the largest payload, its counts at 0.
    const uint32_t length = i % 2 == 0 ? Network::kChannelBufferLimit : DefaultBufferAllocator::kLargePiece + 3;
    out.push_back(allocator->Allocate(length));
    ASSERT_NE(out.back(), nullptr);
    EXPECT_EQ(out.back()->length, length);
    EXPECT_EQ(out.back()->size, sizeof(Network::ChannelBuffer) + Network::kChannelBufferLimit);
    EXPECT_EQ(out.back()->present + out.back()->position, 0u);
    std::memset(out.back()->Data(), 0x5A, Network::kChannelBufferLimit);
    given.push_back(out.back().get());
  }
  // Released on another thread, as a channel's reader does.
  std::thread([&] { out.clear(); }).join();
  // The kept ones come first (what the heap hands out afterwards may be a freed one again).
  std::vector<const void*> again;
  for (size_t i = 0; i < kOut; ++i) {
    out.push_back(allocator->Allocate(Network::kChannelBufferLimit));
    again.push_back(out.back().get());
  }
  for (size_t i = 0; i < DefaultBufferAllocator::kKeptBlocks; ++i) {
    EXPECT_EQ(std::count(given.begin(), given.end(), again[i]), 1) << i;
    EXPECT_EQ(std::count(again.begin(), again.end(), again[i]), 1) << i;
  }

  std::shared_ptr<Network::ChannelBuffer> small = allocator->Allocate(DefaultBufferAllocator::kLargePiece - 1);
  EXPECT_EQ(small->size, sizeof(Network::ChannelBuffer) + DefaultBufferAllocator::kLargePiece - 1);
  // The allocator goes first; its blocks are freed as their buffers go (ASan sees any misuse).
  allocator.reset();
  out.clear();
}

// After the peer shuts down its direction, reads end once the queue is empty; sends still work.
TEST(Session, PeerShutdownEndsReadsAfterTheQueue) {
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first);
  std::shared_ptr<Session> b = Start(fds.second, &keep);
  std::unique_ptr<ChannelProxy> mine = a->OpenChannel("s", 1, true);
  std::unique_ptr<ChannelProxy> theirs = keep.Take();
  ASSERT_TRUE(mine && theirs);
  EXPECT_TRUE(mine->Send("last", 4, nullptr, 0, nullptr, 0));
  mine->Shutdown();
  mine->Shutdown();
  char buffer[16];
  EXPECT_EQ(theirs->Receive(buffer, sizeof(buffer), nullptr, 0, false), 4u);
  EXPECT_EQ(std::string(buffer, 4), "last");
  EXPECT_EQ(theirs->Receive(buffer, sizeof(buffer), nullptr, 0, false), 0u);
  EXPECT_TRUE(theirs->Send("reply", 5, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(mine.get(), 5), "reply");
  mine.reset();
  theirs.reset();
  a->Close();
  b->Close();
}

// A peer without acceptor accepts and removes at once: the waiting open may give a proxy whose
// first read gives 0, or none.
TEST(Session, OpenWaitsAgainstAPeerWithoutAcceptor) {
  const auto fds = UnixPair();
  std::shared_ptr<Session> a = Start(fds.first);
  std::shared_ptr<Session> b = Start(fds.second);
  std::unique_ptr<ChannelProxy> channel = a->OpenChannel("x", 1, true);
  if (channel != nullptr) {
    char byte;
    EXPECT_EQ(channel->Receive(&byte, 1, nullptr, 0, false), 0u);
  }
  channel.reset();
  a->Close();
  b->Close();
}

TEST(Session, InterruptEndsAWaitingChannelReceive) {
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first);
  std::shared_ptr<Session> b = Start(fds.second, &keep);
  std::unique_ptr<ChannelProxy> mine = a->OpenChannel("i", 1, true);
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(mine->Interrupt());
  std::atomic<int> got{-1};
  std::thread reader([&] {
    char byte;
    got = static_cast<int>(mine->Receive(&byte, 1, nullptr, 0, false));
  });
  while (mine->GetChannel()->GetIoState() != Network::kReading) std::this_thread::yield();
  EXPECT_TRUE(mine->Interrupt());
  reader.join();
  EXPECT_EQ(got.load(), 0);
  std::unique_ptr<ChannelProxy> theirs = keep.Take();
  ASSERT_NE(theirs, nullptr);
  EXPECT_TRUE(theirs->Send("k", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(mine.get(), 1), "k");
  mine.reset();
  theirs.reset();
  a->Close();
  b->Close();
}

// A receive still waiting for the peer's accept ends at Interrupt (a link's owner ends its reader
// so); the channel opens as usual later.
TEST(Session, InterruptEndsAReceiveWaitingForTheAccept) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  const auto fds = UnixPair();
  std::shared_ptr<Session> a = Start(fds.first);
  std::unique_ptr<ChannelProxy> mine = a->OpenChannel("w", 1, false);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ReadRaw(fds.second, 11), Frame(2, Le32(1) + "w"));
  EXPECT_FALSE(mine->Interrupt());
  std::atomic<int> got{-1};
  std::thread reader([&] {
    char byte;
    got = static_cast<int>(mine->Receive(&byte, 1, nullptr, 0, false));
  });
  while (!mine->Interrupt()) std::this_thread::yield();
  reader.join();
  EXPECT_EQ(got.load(), 0);
  WriteRaw(fds.second, Frame(3, Le32(40) + Le32(1)) + Frame(6, Le32(40) + "k"));
  EXPECT_EQ(ReceiveExactly(mine.get(), 1), "k");
  mine.reset();
  EXPECT_EQ(ReadRaw(fds.second, 10), Frame(5, Le32(1)));
  a->Close();
  ::close(fds.second);
}

// Dropping the last reference closes the session and its reader.
TEST(Session, DestructionClosesAndTheReaderEnds) {
  const auto fds = UnixPair();
  auto status = std::make_shared<Status>();
  std::shared_ptr<Session> b = Start(fds.second, nullptr, status);
  {
    std::shared_ptr<Session> a = Start(fds.first);
  }
  EXPECT_TRUE(status->WaitClosed());
  b.reset();
}

// Many channels on many threads, opened from both sides, while the session is closed at the end.
TEST(Session, ManyChannelsOnManyThreads) {
  const auto fds = UnixPair();
  EchoAcceptor echo_a, echo_b;
  std::shared_ptr<Session> a = Start(fds.first, &echo_a);
  std::shared_ptr<Session> b = Start(fds.second, &echo_b);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Session* from = t % 2 == 0 ? a.get() : b.get();
      for (int round = 0; round < 20; ++round) {
        std::unique_ptr<ChannelProxy> channel = from->OpenChannel("m", 1, round % 2 == 0);
        if (channel == nullptr) {
          ++failures;
          continue;
        }
        const std::string message = "thread " + std::to_string(t) + " round " + std::to_string(round);
        if (!channel->Send(message.data(), static_cast<uint32_t>(message.size()), nullptr, 0, nullptr, 0) ||
            ReceiveExactly(channel.get(), message.size()) != message)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::unique_ptr<ChannelProxy> left_open = a->OpenChannel("m", 1, true);
  a->Close();
  b->Close();
  left_open.reset();
  echo_a.Join();
  echo_b.Join();
}

// The unread bytes a peer can leave in this side: small bounds for the tests below.
struct SmallBounds {
  SmallBounds(const char* channel, const char* session, const char* stall)
      : channel_limit(Network::kChannelBufferLimitSetting, channel),
        session_limit(Network::kSessionBufferLimitSetting, session),
        stall_wait(Network::kSessionStallWaitSetting, stall) {}
  velrun_test::EnvScope channel_limit, session_limit, stall_wait;
};

// Writes what the peer still takes; a peer that closed ends it (no SIGPIPE).
void SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A peer channel on `session` over the raw end `raw`, opened by the peer with id `peer_id`.
std::unique_ptr<ChannelProxy> PeerChannel(int raw, KeepAcceptor& keep, uint32_t peer_id) {
  WriteRaw(raw, Frame(2, Le32(peer_id) + "in"));
  std::unique_ptr<ChannelProxy> in = keep.Take();
  if (in == nullptr) return nullptr;
  if (ReadRaw(raw, 14) != Frame(3, Le32(in->GetChannel()->Id()) + Le32(peer_id))) return nullptr;
  return in;
}

// A channel whose user reads nothing holds the peer back at its bound: the reader stops reading the
// carrier, so the peer's writes wait; once the user reads, everything arrives whole and in order.
TEST(Session, AChannelNobodyReadsHoldsThePeerBackAtItsBound) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  SmallBounds bounds("262144", "100000000", "60000");
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first, &keep);
  std::unique_ptr<ChannelProxy> in = PeerChannel(fds.second, keep, 77);
  ASSERT_NE(in, nullptr);
  const std::string big = Pattern(4 << 20, 3);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    SendAll(fds.second, Frame(6, Le32(77) + big));
    written = true;
  });
  ASSERT_TRUE(Eventually([&] { return in->GetChannel()->Unread() >= 262144; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(written.load());
  EXPECT_LE(in->GetChannel()->Unread(), 262144u + Network::kChannelBufferLimit);
  EXPECT_TRUE(ReceiveExactly(in.get(), big.size()) == big);
  writer.join();
  EXPECT_EQ(in->GetChannel()->Unread(), 0u);
  in.reset();
  a->Close();
  ::close(fds.second);
}

// When nothing drains within the stall wait the channel ends: its reader gets 0 with
// ERROR_NOT_ENOUGH_QUOTA, the peer a removal, the rest of its data is dropped, the bound is traced
// and the session serves on. A session whose channels together stay at the session's bound closes.
TEST(Session, AStalledChannelEndsAndAStalledSessionCloses) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  {
    SmallBounds bounds("262144", "100000000", "300");
    velrun_test::TraceCapture trace;
    const auto fds = UnixPair();
    KeepAcceptor keep;
    std::shared_ptr<Session> a = Start(fds.first, &keep);
    std::unique_ptr<ChannelProxy> in = PeerChannel(fds.second, keep, 77);
    ASSERT_NE(in, nullptr);
    const uint32_t id = in->GetChannel()->Id();
    std::thread writer([&] { SendAll(fds.second, Frame(6, Le32(77) + Pattern(4 << 20, 5))); });
    EXPECT_EQ(ReadRaw(fds.second, 10), Frame(5, Le32(id)));
    writer.join();
    EXPECT_EQ(in->GetChannel()->Unread(), 0u);
    Windows::SetLastError(0);
    char byte;
    EXPECT_EQ(in->Receive(&byte, 1, nullptr, 0, true), 0u);
    EXPECT_EQ(Windows::GetLastError(), 1816u);
    bool traced = false;
    for (const auto& entry : trace.Errors()) {
      traced |= entry.second.GetCode() == Network::kErrorNetwork &&
                Common::ToUtf8(entry.second.GetText()).find("VELRUN_CHANNEL_BUFFER_LIMIT=262144") != std::string::npos;
    }
    EXPECT_TRUE(traced);
    std::unique_ptr<ChannelProxy> next = PeerChannel(fds.second, keep, 78);
    ASSERT_NE(next, nullptr);
    WriteRaw(fds.second, Frame(6, Le32(78) + "still"));
    EXPECT_EQ(ReceiveExactly(next.get(), 5), "still");
    in.reset();
    next.reset();
    a->Close();
    ::close(fds.second);
  }
  {
    SmallBounds bounds("1048576", "262144", "300");
    const auto fds = UnixPair();
    KeepAcceptor keep;
    auto status = std::make_shared<Status>();
    std::shared_ptr<Session> a = Start(fds.first, &keep, status);
    std::unique_ptr<ChannelProxy> one = PeerChannel(fds.second, keep, 77);
    std::unique_ptr<ChannelProxy> two = PeerChannel(fds.second, keep, 78);
    ASSERT_TRUE(one && two);
    std::thread writer([&] {
      const std::string part = Pattern(200000, 7);
      SendAll(fds.second, Frame(6, Le32(77) + part) + Frame(6, Le32(78) + part) + Frame(6, Le32(78) + part));
    });
    EXPECT_TRUE(status->WaitClosed());
    EXPECT_LT(one->GetChannel()->Unread(), 1048576u);
    writer.join();
    one.reset();
    two.reset();
    a.reset();
    ::close(fds.second);
  }
}

// Reads what the raw end `fd` still gets until its end; false when no end came within 10 s.
bool DrainToEnd(int fd) {
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return false;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
  }
}

// A peer that writes on echoed channels and reads nothing: the echoes block on the carrier. A
// session that reaches its bound so, or that its user closes so, ends without waiting behind them:
// the blocked writers fail and the peer reads the end, still reading nothing before it.
TEST(Session, ASessionEndsPastWritersBlockedOnAPeerThatReadsNothing) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(90));
  for (const bool by_bound : {true, false}) {
    SCOPED_TRACE(by_bound ? "the session's bound" : "Close");
    SmallBounds bounds("1048576", "262144", by_bound ? "300" : "60000");
    const auto fds = UnixPair();
    EchoAcceptor echo;
    auto status = std::make_shared<Status>();
    std::shared_ptr<Session> a = Start(fds.first, &echo, status);
    std::thread writer([&] {
      std::string frames;
      for (uint32_t peer_id : {41u, 42u}) frames += Frame(2, Le32(peer_id) + "echo");
      SendAll(fds.second, frames);
      const std::string part = Pattern(256 << 10, 9);
      for (int i = 0; i < 24; ++i) SendAll(fds.second, Frame(6, Le32(41 + i % 2) + part));
    });
    ASSERT_TRUE(Eventually([&] { return echo.Opens().size() == 2; }));
    if (by_bound) {
      EXPECT_TRUE(status->WaitClosed());
    } else {
      // Both echoes are blocked, and so are the peer's writes.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(echo.ended.load(), 0);
      auto closed = std::async(std::launch::async, [&] { a->Close(); });
      EXPECT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      closed.wait();
    }
    EXPECT_TRUE(Eventually([&] { return echo.ended.load() == 2; }));
    EXPECT_TRUE(DrainToEnd(fds.second));
    echo.Join();
    ::shutdown(fds.second, SHUT_RDWR);
    writer.join();
    a.reset();
    ::close(fds.second);
  }
}

// A carrier that hands out scripted pieces, each read taking at most the rest of one piece, and
// holds its reads before the piece `gate` until Release moves the gate on; after the last piece
// reads wait for the end (Interrupt).
class ScriptedCarrier : public Network::StreamSocket {
 public:
  ScriptedCarrier(std::vector<std::string> pieces, size_t gate) : pieces_(std::move(pieces)), gate_(gate) {}

  void Release(size_t gate) {
    std::lock_guard<std::mutex> hold(mutex_);
    gate_ = gate;
    changed_.notify_all();
  }
  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool Send(const void*, uint32_t, const void*, uint32_t, const void*, uint32_t) override { return true; }
  uint32_t Receive(void* data1, uint32_t capacity1, void*, uint32_t, bool) override {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return ended_ || (piece_ < gate_ && piece_ < pieces_.size()); });
    if (ended_) return 0;
    const std::string& piece = pieces_[piece_];
    const uint32_t n = std::min<uint32_t>(capacity1, static_cast<uint32_t>(piece.size() - offset_));
    std::memcpy(data1, piece.data() + offset_, n);
    offset_ += n;
    if (offset_ == piece.size()) {
      ++piece_;
      offset_ = 0;
    }
    return n;
  }
  bool Interrupt() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    changed_.notify_all();
    return true;
  }
  void Shutdown() override {}
  void Detach(std::vector<uint8_t>*, Network::SocketDescriptorPtr*) override {}
  Network::Socket* GetSocket() override { return nullptr; }
  uint8_t GetKind() override { return Network::kStreamKindTcp; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::vector<std::string> pieces_;
  size_t gate_;
  size_t piece_ = 0;
  size_t offset_ = 0;
  bool ended_ = false;
};

// Whether the thread `tid` of this process sleeps (state S: for the receive, its wait for data).
bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A frame whose bytes are there is read in several carrier reads (the read-ahead, the body straight
// into its buffer, a second buffer) but wakes its receive once: held between two reads that each
// filled what they asked for, the sleeping receive sleeps on; when the frame is in it takes it whole.
TEST(Session, AFrameReadInPiecesWakesItsReceiveOnceWhole) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  const std::string body = Pattern(Network::kChannelBufferLimit + 10, 9);
  const std::string frame = Frame(6, Le32(77) + body);
  // The open, then the read-ahead's 4096 bytes (the data frame's head and body start), held, then
  // the rest of the first buffer and the second buffer's 10 bytes.
  const size_t ahead = 4096;
  const size_t first_buffer = 10 + Network::kChannelBufferLimit;
  auto* carrier = new ScriptedCarrier({Frame(2, Le32(77) + "in"), frame.substr(0, ahead),
                                       frame.substr(ahead, first_buffer - ahead), frame.substr(first_buffer)},
                                      1);
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Network::CreateSession(std::unique_ptr<Network::StreamSocket>(carrier), &keep,
                                                      nullptr, 7, std::make_unique<Network::DefaultBufferAllocator>());
  std::unique_ptr<ChannelProxy> in = keep.Take();
  ASSERT_NE(in, nullptr);
  std::string got(2 * body.size(), '\0');
  uint32_t received = 0;
  std::atomic<pid_t> receiver_tid{0};
  std::thread receiver([&] {
    receiver_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    received = in->Receive(&got[0], static_cast<uint32_t>(got.size()), nullptr, 0, true);
  });
  // The receive sleeps for data before the data frame comes.
  EXPECT_TRUE(Eventually([&] {
    return in->GetChannel()->GetIoState() == Network::kReading && receiver_tid.load() != 0 &&
           ThreadSleeps(receiver_tid.load());
  }));
  carrier->Release(2);
  // Delivered and left alone: a receive woken for them would take them and return.
  const uint64_t held = ahead - 10;
  EXPECT_TRUE(Eventually([&] { return in->GetChannel()->Unread() == held; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(in->GetChannel()->Unread(), held);
  carrier->Release(SIZE_MAX);
  receiver.join();
  ASSERT_EQ(received, body.size());
  EXPECT_TRUE(got.substr(0, received) == body);
  in.reset();
  a->Close();
}

// A frame cut short by its peer: the bytes that came are seen at once, as they come.
TEST(Session, BytesOfAFrameThePeerHoldsBackAreSeenAsTheyCome) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first, &keep);
  std::unique_ptr<ChannelProxy> in = PeerChannel(fds.second, keep, 77);
  ASSERT_NE(in, nullptr);
  const std::string body = Pattern(100000, 2);
  const std::string frame = Frame(6, Le32(77) + body);
  WriteRaw(fds.second, frame.substr(0, 10 + 50000));
  EXPECT_TRUE(ReceiveExactly(in.get(), 50000) == body.substr(0, 50000));
  WriteRaw(fds.second, frame.substr(10 + 50000));
  EXPECT_TRUE(ReceiveExactly(in.get(), 50000) == body.substr(50000));
  in.reset();
  a->Close();
  ::close(fds.second);
}

// Bytes of a frame not yet whole are announced before the reader waits for room, so a frame larger
// than the channel's bound still flows.
TEST(Session, AReceiveIsWokenBeforeTheReaderWaitsForRoom) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  SmallBounds bounds("100000", "100000000", "3000");
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first, &keep);
  std::unique_ptr<ChannelProxy> in = PeerChannel(fds.second, keep, 77);
  ASSERT_NE(in, nullptr);
  const std::string body = Pattern(1 << 20, 4);
  std::thread writer([&] { SendAll(fds.second, Frame(6, Le32(77) + body)); });
  EXPECT_TRUE(ReceiveExactly(in.get(), body.size()) == body);
  writer.join();
  in.reset();
  a->Close();
  ::close(fds.second);
}

// The peer stops reading while a sender fills the carrier. The reader goes on: it accepts the peer's
// new channel, lets a queued open flush and delivers data; what it has to write waits behind the
// blocked sender's frame and follows it, whole and in order, once the peer reads again.
TEST(Session, TheReaderGoesOnWhileThePeerReadsNothing) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first, &keep);
  std::unique_ptr<ChannelProxy> bulk = a->OpenChannel("b", 1, false);
  std::unique_ptr<ChannelProxy> queued = a->OpenChannel("q", 1, false);
  ASSERT_TRUE(bulk && queued);
  EXPECT_TRUE(queued->Send("queued", 6, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadRaw(fds.second, 22), Frame(2, Le32(1) + "b") + Frame(2, Le32(2) + "q"));
  WriteRaw(fds.second, Frame(3, Le32(50) + Le32(1)));
  while (bulk->GetChannel()->State() != Network::kOpen) std::this_thread::yield();
  const std::string big = Pattern(4 << 20, 1);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(bulk->Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0));
    sent = true;
  });
  // Once the big frame's first bytes arrive, the sender holds the carrier until the peer reads.
  for (int pending = 0; pending == 0;) {
    std::this_thread::yield();
    ASSERT_EQ(::ioctl(fds.second, FIONREAD, &pending), 0);
  }
  // The peer opens a channel, accepts the queued one and writes on both.
  WriteRaw(fds.second, Frame(2, Le32(77) + "in") + Frame(3, Le32(78) + Le32(2)) + Frame(6, Le32(77) + "to in") +
                           Frame(6, Le32(78) + "to queued"));
  std::unique_ptr<ChannelProxy> in = keep.Take();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReceiveExactly(in.get(), 5), "to in");
  EXPECT_EQ(ReceiveExactly(queued.get(), 9), "to queued");
  EXPECT_FALSE(sent.load());  // the carrier is still full
  const std::string expected = Frame(6, Le32(1) + big) + Frame(3, Le32(3) + Le32(77)) + Frame(6, Le32(2) + "queued");
  EXPECT_TRUE(ReadRaw(fds.second, expected.size()) == expected);
  sender.join();
  EXPECT_TRUE(in->Send("!", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadRaw(fds.second, 11), Frame(6, Le32(3) + "!"));
  bulk.reset();
  queued.reset();
  in.reset();
  a->Close();
  ::close(fds.second);
}

// The reader writes a queued frame itself when nobody holds the carrier; a frame larger than the
// carrier takes at once goes out in part, and the rest follows whole before the reader's next frame
// and before any sender's.
TEST(Session, AQueuedFrameTheCarrierTakesInPartFollowsWholeAndFirst) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  const auto fds = UnixPair();
  KeepAcceptor keep;
  std::shared_ptr<Session> a = Start(fds.first, &keep);
  std::unique_ptr<ChannelProxy> queued = a->OpenChannel("q", 1, false);
  ASSERT_NE(queued, nullptr);
  const std::string big = Pattern(4 << 20, 3);
  EXPECT_TRUE(queued->Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadRaw(fds.second, 11), Frame(2, Le32(1) + "q"));
  // The accept makes the reader write the big frame; the peer's open then makes it queue an accept.
  WriteRaw(fds.second, Frame(3, Le32(60) + Le32(1)) + Frame(2, Le32(61) + "in"));
  std::unique_ptr<ChannelProxy> in = keep.Take();
  ASSERT_NE(in, nullptr);
  std::thread sender([&] { EXPECT_TRUE(queued->Send("after", 5, nullptr, 0, nullptr, 0)); });
  const std::string expected = Frame(6, Le32(1) + big) + Frame(3, Le32(2) + Le32(61));
  EXPECT_TRUE(ReadRaw(fds.second, expected.size()) == expected);
  sender.join();
  EXPECT_EQ(ReadRaw(fds.second, 15), Frame(6, Le32(1) + "after"));
  queued.reset();
  in.reset();
  a->Close();
  ::close(fds.second);
}

// Eight threads open channels on one session and send large data at once, before the peer accepted,
// while the peer echoes every channel back: both readers must go on reading while their sides'
// senders wait for room, over a socket pair and over TCP.
TEST(Session, EightThreadsSendLargeDataBeforeAcceptWhileThePeerEchoes) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  for (const bool over_tcp : {false, true}) {
    SCOPED_TRACE(over_tcp ? "tcp" : "unix");
    const auto fds = over_tcp ? velrun_test::TcpPair() : UnixPair();
    EchoAcceptor echo;
    std::shared_ptr<Session> a = Start(fds.first);
    std::shared_ptr<Session> b = Start(fds.second, &echo);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 6; ++round) {
          const std::string data = Pattern(round % 3 == 2 ? (1 << 20) : (64 << 10), t + round);
          std::unique_ptr<ChannelProxy> channel = a->OpenChannel("l", 1, false);
          if (channel == nullptr || !channel->Send(data.data(), static_cast<uint32_t>(data.size()), nullptr, 0,
                                                   nullptr, 0) ||
              ReceiveExactly(channel.get(), data.size()) != data)
            ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    a->Close();
    b->Close();
    echo.Join();
  }
}

// Closing a channel whose open the peer has not answered, with data queued, waits for no answer:
// the data and the removal go out when the accept comes, and nothing when the session ends first
// (dropping its last reference then closes the carrier).
TEST(Session, AChannelClosedBeforeItsAcceptWaitsForNoAnswer) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted later" : "session ends first");
    const auto fds = UnixPair();
    Empty empty;
    std::shared_ptr<Session> a = Start(fds.first);
    a->AddOnEmptyCallback(&empty);
    std::unique_ptr<ChannelProxy> channel = a->OpenChannel("x", 1, false);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->Send("one", 3, nullptr, 0, nullptr, 0));
    EXPECT_EQ(ReadRaw(fds.second, 11), Frame(2, Le32(1) + "x"));
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    std::thread closer([&] {
      channel.reset();
      closed.set_value();
    });
    const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) a->Close();  // ends the close's wait, so that the test can go on
    closer.join();
    ASSERT_TRUE(ended) << "the close waited for the silent peer";
    EXPECT_EQ(empty.count.load(), 0);
    if (accepted) {
      WriteRaw(fds.second, Frame(3, Le32(40) + Le32(1)));
      EXPECT_EQ(ReadRaw(fds.second, 13 + 10), Frame(6, Le32(1) + "one") + Frame(5, Le32(1)));
      EXPECT_TRUE(Eventually([&] { return empty.count.load() == 1; }));
      // The peer's data under the accepted id is dropped; the session goes on.
      WriteRaw(fds.second, Frame(6, Le32(40) + "late"));
    }
    a->RemoveOnEmptyCallback(&empty);
    a.reset();
    EXPECT_EQ(ReadRaw(fds.second, 7), Frame(1, ""));
    char byte;
    EXPECT_EQ(::read(fds.second, &byte, 1), 0);
    ::close(fds.second);
  }
}

// A close racing with the peer's accept: each round the peer sees the open, the data, then the
// removal, once each.
TEST(Session, AChannelClosedWhileItsAcceptArrivesSendsItsDataThenItsRemoval) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  const auto fds = UnixPair();
  std::shared_ptr<Session> a = Start(fds.first);
  for (uint32_t id = 1; id <= 200; ++id) {
    std::unique_ptr<ChannelProxy> channel = a->OpenChannel("r", 1, false);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->Send("data", 4, nullptr, 0, nullptr, 0));
    ASSERT_EQ(ReadRaw(fds.second, 11), Frame(2, Le32(id) + "r"));
    std::thread closer([&] {
      if (id % 2 == 0) std::this_thread::yield();
      channel.reset();
    });
    WriteRaw(fds.second, Frame(3, Le32(1000 + id) + Le32(id)));
    closer.join();
    ASSERT_EQ(ReadRaw(fds.second, 14 + 10), Frame(6, Le32(id) + "data") + Frame(5, Le32(id))) << "round " << id;
  }
  a->Close();
  ::close(fds.second);
}

}  // namespace

// Records the threads that fill received buffers: the ones that read the carrier.
class ThreadAllocator : public Network::ChannelBufferAllocator {
 public:
  std::shared_ptr<Network::ChannelBuffer> Allocate(uint32_t length) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      threads_.push_back(std::this_thread::get_id());
    }
    return inner_.Allocate(length);
  }
  // The thread that read the last data frame.
  std::thread::id Last() {
    std::lock_guard<std::mutex> hold(mutex_);
    return threads_.empty() ? std::thread::id() : threads_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> threads_;
  Network::DefaultBufferAllocator inner_;
};

// A session over a raw peer with two channels the peer accepted (peer ids 40 and 41), and a thread
// that waits for a byte on the first within a CarrierTurnScope.
struct CallerReadsFixture {
  CallerReadsFixture() : fds(UnixPair()) {
    auto owned = std::make_unique<ThreadAllocator>();
    threads = owned.get();
    session = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(fds.first), &keep, nullptr,
                                     0, std::move(owned));
    impl = static_cast<Network::SessionImpl*>(session.get());
    mine = session->OpenChannel("m", 1, false);
    other = session->OpenChannel("o", 1, false);
    EXPECT_EQ(ReadRaw(fds.second, 22), Frame(2, Le32(1) + "m") + Frame(2, Le32(2) + "o"));
    WriteRaw(fds.second, Frame(3, Le32(40) + Le32(1)) + Frame(3, Le32(41) + Le32(2)));
    EXPECT_TRUE(Eventually([&] {
      return mine->GetChannel()->State() == Network::kOpen && other->GetChannel()->State() == Network::kOpen;
    }));
  }
  ~CallerReadsFixture() {
    if (caller.joinable()) caller.join();
    mine.reset();
    other.reset();
    session->Close();
    ::close(fds.second);
  }
  // Starts the caller and waits until it holds the read turn.
  void StartCaller() {
    caller = std::thread([this] {
      caller_id = std::this_thread::get_id();
      const Network::CarrierTurnScope scope;
      char byte = 0;
      got = static_cast<int>(mine->Receive(&byte, 1, nullptr, 0, false));
      received = byte;
    });
    ASSERT_TRUE(Eventually([&] { return impl->CallerReads(); }));
  }

  std::pair<int, int> fds;
  KeepAcceptor keep;
  ThreadAllocator* threads = nullptr;
  std::shared_ptr<Session> session;
  Network::SessionImpl* impl = nullptr;
  std::unique_ptr<ChannelProxy> mine, other;
  std::thread caller;
  std::thread::id caller_id;
  std::atomic<int> got{-1};
  std::atomic<char> received{0};
};

// A caller waiting for its channel's data holds the carrier's read turn: it passes another
// channel's frames on as they come, reads its own on its own thread, and gives the turn back (the
// reader thread reads again).
TEST(Session, ACallerWaitingForItsDataReadsTheCarrierItself) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  CallerReadsFixture f;
  f.StartCaller();
  WriteRaw(f.fds.second, Frame(6, Le32(41) + "other"));
  EXPECT_EQ(ReceiveExactly(f.other.get(), 5), "other");
  EXPECT_EQ(f.threads->Last(), f.caller_id);
  EXPECT_TRUE(f.impl->CallerReads());
  WriteRaw(f.fds.second, Frame(6, Le32(40) + "m"));
  f.caller.join();
  EXPECT_EQ(f.got.load(), 1);
  EXPECT_EQ(f.received.load(), 'm');
  EXPECT_EQ(f.threads->Last(), f.caller_id);
  EXPECT_FALSE(f.impl->CallerReads());
  WriteRaw(f.fds.second, Frame(6, Le32(41) + "again"));
  EXPECT_EQ(ReceiveExactly(f.other.get(), 5), "again");
  EXPECT_NE(f.threads->Last(), f.caller_id);
}

// What ends a caller's wait ends it while it holds the turn, and the session reads on without it
// (or is closed).
TEST(Session, ACallerHoldingTheReadTurnLeavesAtItsInterruptOrTheClose) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  for (const bool close : {false, true}) {
    CallerReadsFixture f;
    f.StartCaller();
    if (close) {
      f.session->Close();
    } else {
      EXPECT_TRUE(f.mine->Interrupt());
    }
    f.caller.join();
    EXPECT_EQ(f.got.load(), 0) << close;
    if (close) continue;
    WriteRaw(f.fds.second, Frame(6, Le32(41) + "on") + Frame(6, Le32(40) + "m"));
    EXPECT_EQ(ReceiveExactly(f.other.get(), 2), "on");
    EXPECT_EQ(ReceiveExactly(f.mine.get(), 1), "m");
  }
}

// A caller holding the turn leaves a channel open (its acceptor's callback) to the reader thread,
// and a frame of its own larger than its channel's bound too, rather than wait for room it would
// have to make itself.
TEST(Session, ACallerHoldingTheReadTurnLeavesCallbacksAndRoomWaitsToTheReader) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(60));
  SmallBounds bounds("100000", "100000000", "3000");
  CallerReadsFixture f;
  f.StartCaller();
  WriteRaw(f.fds.second, Frame(2, Le32(77) + "in"));
  std::unique_ptr<ChannelProxy> in = f.keep.Take();
  ASSERT_NE(in, nullptr);
  EXPECT_NE(f.keep.Thread(), f.caller_id);
  EXPECT_EQ(ReadRaw(f.fds.second, 14), Frame(3, Le32(in->GetChannel()->Id()) + Le32(77)));
  // The caller takes the turn back.
  EXPECT_TRUE(Eventually([&] { return f.impl->CallerReads(); }));
  const std::string body = Pattern(1 << 20, 6);
  std::thread writer([&] { SendAll(f.fds.second, Frame(6, Le32(40) + body)); });
  f.caller.join();
  EXPECT_EQ(f.got.load(), 1);
  EXPECT_EQ(f.received.load(), body[0]);
  EXPECT_TRUE(ReceiveExactly(f.mine.get(), body.size() - 1) == body.substr(1));
  writer.join();
  in.reset();
}

// The carrier's stream without its descriptor (as TLS keeps bytes of its own): only the reader
// thread reads it, through Receive.
class OpaqueCarrier : public Network::StreamSocket {
 public:
  explicit OpaqueCarrier(int fd) : inner_(fd) {}
  bool SetNoDelay(bool on) override { return inner_.SetNoDelay(on); }
  bool SetKeepAlive() override { return inner_.SetKeepAlive(); }
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override {
    return inner_.Send(data1, length1, data2, length2, data3, length3);
  }
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override {
    return inner_.Receive(data1, capacity1, data2, capacity2, once);
  }
  bool Interrupt() override { return inner_.Interrupt(); }
  void Shutdown() override { inner_.Shutdown(); }
  void Detach(std::vector<uint8_t>*, Network::SocketDescriptorPtr*) override {}
  Network::Socket* GetSocket() override { return nullptr; }
  uint8_t GetKind() override { return Network::kStreamKindTcp; }

 private:
  Network::InterruptibleSocketImpl inner_;
};

// What the peer sends in the two tests below: a channel's open, then data on it.
const std::string kOpenAndData = Frame(2, Le32(77) + "in") + Frame(6, Le32(77) + "0123456789");

// A frame the peer stops inside ends the session after the frame wait, at every byte of it, whether
// the carrier is polled (a socket) or read through its stream only (as TLS is); the session tells
// why. A peer that stops between frames keeps its session.
TEST(Session, AFrameThePeerStopsInsideEndsTheSessionAfterTheFrameWait) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  velrun_test::EnvScope frame_wait(Network::kFrameWaitSetting, "150");
  struct Case {
    size_t cut;
    bool opaque;
    std::pair<int, int> fds;
    KeepAcceptor keep;
    std::shared_ptr<Status> status = std::make_shared<Status>();
    std::shared_ptr<Session> session;
  };
  std::vector<std::unique_ptr<Case>> cases;
  const size_t first_end = Frame(2, Le32(77) + "in").size();
  for (const bool opaque : {false, true}) {
    for (size_t cut = 1; cut < kOpenAndData.size(); ++cut) {
      auto c = std::make_unique<Case>();
      c->cut = cut;
      c->opaque = opaque;
      c->fds = UnixPair();
      std::unique_ptr<Network::StreamSocket> carrier;
      if (opaque) {
        carrier = std::make_unique<OpaqueCarrier>(c->fds.first);
      } else {
        carrier = std::make_unique<Network::InterruptibleSocketImpl>(c->fds.first);
      }
      c->session = Network::CreateSession(std::move(carrier), &c->keep, c->status, 0,
                                          std::make_unique<Network::DefaultBufferAllocator>());
      WriteRaw(c->fds.second, kOpenAndData.substr(0, cut));
      cases.push_back(std::move(c));
    }
  }
  // Every case waits at once; those cut inside a frame end, the one cut between frames does not.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    const bool between = c->cut == first_end;
    const std::string name = std::string(c->opaque ? "opaque" : "polled") + " cut at " + std::to_string(c->cut);
    if (between) continue;
    EXPECT_TRUE(c->status->WaitClosed()) << name;
    const Common::Error reason = static_cast<Network::SessionImpl*>(c->session.get())->EndReason();
    EXPECT_EQ(reason.GetCode(), Network::kErrorNetwork) << name;
    EXPECT_NE(Common::ToUtf8(reason.GetText()).find("within 150 ms (VELRUN_FRAME_WAIT_MS)"), std::string::npos)
        << name << ": " << Common::ToUtf8(reason.GetText());
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& c : cases) {
    if (c->cut != first_end) continue;
    EXPECT_EQ(c->status->closed.load(), 0) << (c->opaque ? "opaque" : "polled");
    std::unique_ptr<ChannelProxy> in = c->keep.Take();
    ASSERT_NE(in, nullptr);
    WriteRaw(c->fds.second, kOpenAndData.substr(c->cut));
    EXPECT_EQ(ReceiveExactly(in.get(), 10), "0123456789");
  }
  for (const auto& c : cases) {
    c->session->Close();
    ::close(c->fds.second);
  }
}

// A caller holding the read turn leaves at its interrupt wherever it is inside a frame (of another
// channel's data, of a control frame): what it read stays, the reader thread reads the rest, and
// nothing is lost or read twice.
TEST(Session, ACallerHoldingTheReadTurnLeavesAtItsInterruptAtAnyByte) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  const std::string body = "other data";
  const std::string stream = Frame(6, Le32(41) + body) + Frame(4, Le32(41));
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    CallerReadsFixture f;
    f.StartCaller();
    WriteRaw(f.fds.second, stream.substr(0, cut));
    // The caller takes what came and waits inside the frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto interrupted = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.mine->Interrupt()) << cut;
    f.caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(2)) << cut;
    EXPECT_EQ(f.got.load(), 0) << cut;
    WriteRaw(f.fds.second, stream.substr(cut));
    EXPECT_EQ(ReceiveExactly(f.other.get(), body.size() + 1), body) << cut;
    WriteRaw(f.fds.second, Frame(6, Le32(40) + "m"));
    EXPECT_EQ(ReceiveExactly(f.mine.get(), 1), "m") << cut;
  }
}
