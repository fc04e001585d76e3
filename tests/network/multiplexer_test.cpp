#include "network/multiplexer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/error.h"
#include "network/network_error.h"
#include "support/trace_capture.h"

namespace {

using Network::AsyncMultiplexer;

// One end of a socket pair; each event reads what is there and records the socket.
class PairSocket : public Network::Socket {
 public:
  PairSocket(int index, std::vector<int>* served, std::mutex* mutex) : index_(index), served_(served), mutex_(mutex) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    handle_ = fds[0];
    peer_ = fds[1];
  }
  ~PairSocket() override { ::close(peer_); }

  void Poke() { ASSERT_EQ(::write(peer_, "x", 1), 1); }
  void OnNetworkEvents(uint32_t events) override {
    char buffer[64];
    if (events & Network::kEventRead) (void)::read(handle_, buffer, sizeof(buffer));
    if (throw_next) {
      throw_next = false;
      throw Common::Error::Create(0, 0x1234);
    }
    std::lock_guard<std::mutex> hold(*mutex_);
    served_->push_back(index_);
  }
  std::atomic<bool> throw_next{false};

 private:
  int index_;
  int peer_;
  std::vector<int>* served_;
  std::mutex* mutex_;
};

class CountingMultiplexer : public AsyncMultiplexer {
 public:
  ~CountingMultiplexer() override { Pause(); }
  std::atomic<int> timers{0};
  std::atomic<int> repeat{0};

 protected:
  void OnTimer() override {
    ++timers;
    if (repeat > 0) {
      --repeat;
      SetTimer(1);
    }
  }
};

class MultiplexerTest : public ::testing::Test {
 protected:
  std::vector<int> Served() {
    std::lock_guard<std::mutex> hold(mutex_);
    return served_;
  }
  // Waits until `count` events were served.
  bool WaitServed(size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (Served().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::unique_ptr<PairSocket> NewSocket(int index) { return std::make_unique<PairSocket>(index, &served_, &mutex_); }

  std::mutex mutex_;
  std::vector<int> served_;
};

TEST_F(MultiplexerTest, DispatchesTheRightSocketAmong65) {
  CountingMultiplexer mux;
  std::vector<std::unique_ptr<PairSocket>> sockets;
  for (int i = 0; i < 65; ++i) {
    sockets.push_back(NewSocket(i));
    mux.Add(sockets.back().get());
  }
  mux.Add(sockets[3].get());  // already there: nothing changes
  EXPECT_TRUE(mux.IsRunning());
  sockets[64]->Poke();
  ASSERT_TRUE(WaitServed(1));
  sockets[0]->Poke();
  ASSERT_TRUE(WaitServed(2));
  sockets[3]->Poke();
  ASSERT_TRUE(WaitServed(3));
  EXPECT_EQ(Served(), (std::vector<int>{64, 0, 3}));
  // Several at once are all served, one per wait.
  for (int i : {10, 20, 30}) sockets[i]->Poke();
  ASSERT_TRUE(WaitServed(6));
  const std::vector<int> all = Served();
  std::vector<int> last(all.begin() + 3, all.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<int>{10, 20, 30}));
  mux.RemoveAll();
  EXPECT_FALSE(mux.IsRunning());
}

TEST_F(MultiplexerTest, NoThreadWithoutASocketAndTimersOncePerSet) {
  CountingMultiplexer mux;
  mux.SetTimer(20);
  EXPECT_FALSE(mux.IsRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(mux.timers.load(), 0);

  auto socket = NewSocket(1);
  mux.Add(socket.get());
  EXPECT_TRUE(mux.IsRunning());
  for (int i = 0; i < 400 && mux.timers.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mux.timers.load(), 1);

  mux.repeat = 2;
  mux.SetTimer(1);
  for (int i = 0; i < 400 && mux.timers.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mux.timers.load(), 4);

  mux.Remove(socket.get());
  EXPECT_FALSE(mux.IsRunning());
  mux.Add(socket.get());
  EXPECT_TRUE(mux.IsRunning());
  socket->Poke();
  EXPECT_TRUE(WaitServed(1));
  mux.RemoveAll();
}

TEST_F(MultiplexerTest, NestedPauseRestartsAtTheOutermostResume) {
  CountingMultiplexer mux;
  auto socket = NewSocket(0);
  mux.Add(socket.get());
  mux.Pause();
  mux.Pause();
  EXPECT_FALSE(mux.IsRunning());
  socket->Poke();
  mux.Resume();
  EXPECT_FALSE(mux.IsRunning());
  mux.Resume();
  EXPECT_TRUE(mux.IsRunning());
  EXPECT_TRUE(WaitServed(1));
  Network::Socket closed;
  mux.Add(&closed);  // no handle: ignored
  mux.Remove(socket.get());
  EXPECT_FALSE(mux.IsRunning());
}

// A callback's error ends the thread with a level-3 trace; the next outside change restarts it.
TEST_F(MultiplexerTest, ACallbackErrorEndsTheThread) {
  velrun_test::TraceCapture capture;
  CountingMultiplexer mux;
  auto first = NewSocket(0);
  auto second = NewSocket(1);
  mux.Add(first.get());
  first->throw_next = true;
  first->Poke();
  for (int i = 0; i < 400 && mux.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(mux.IsRunning());
  bool traced = false;
  for (const auto& e : capture.Errors())
    traced |= e.first == 3 && e.second.GetCode() == Network::kErrorNetwork && e.second.GetCause().GetCode() == 0x1234;
  EXPECT_TRUE(traced);
  mux.Add(second.get());
  EXPECT_TRUE(mux.IsRunning());
  second->Poke();
  EXPECT_TRUE(WaitServed(1));
  mux.RemoveAll();
}

// Other threads add and remove sockets while the multiplexer dispatches events.
TEST_F(MultiplexerTest, ChangesFromOtherThreadsWhileDispatching) {
  CountingMultiplexer mux;
  std::vector<std::unique_ptr<PairSocket>> sockets;
  for (int i = 0; i < 16; ++i) sockets.push_back(NewSocket(i));
  for (int i = 0; i < 8; ++i) mux.Add(sockets[i].get());
  std::atomic<bool> done{false};
  std::thread poker([&] {
    while (!done)
      for (int i = 0; i < 8; ++i) sockets[i]->Poke();
  });
  std::vector<std::thread> changers;
  for (int t = 0; t < 4; ++t) {
    changers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        PairSocket* socket = sockets[8 + t * 2 + round % 2].get();
        mux.Add(socket);
        mux.SetTimer(1);
        mux.Remove(socket);
      }
    });
  }
  for (std::thread& t : changers) t.join();
  done = true;
  poker.join();
  EXPECT_TRUE(mux.IsRunning());
  mux.RemoveAll();
  EXPECT_FALSE(mux.IsRunning());
  EXPECT_FALSE(Served().empty());
}

}  // namespace
