// AsyncMultiplexer: one thread that waits for network events on any number of sockets and hands
// each event to the socket it belongs to (Socket::OnNetworkEvents), with one one-shot timer
// (OnTimer). One socket is served per wait, round robin, so a busy socket cannot starve the others.
//
// The thread runs only while there are sockets: a change of the socket set or of the timer from
// another thread pauses the thread, makes the change and starts a new thread when there is
// something to wait for. Callbacks run on the multiplexer's thread and may change the set
// directly. Pause and Resume nest; the thread restarts at the outermost Resume; on the thread
// itself they do nothing. A derived class
// that overrides OnTimer or owns sockets must Pause (or RemoveAll) in its own destructor.
#ifndef VELRUN_NETWORK_MULTIPLEXER_H_
#define VELRUN_NETWORK_MULTIPLEXER_H_

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/thread.h"
#include "network/socket.h"

namespace Network {

class Multiplexer {
 public:
  virtual ~Multiplexer() = default;
};

class AsyncMultiplexer : public Multiplexer {
 public:
  // Results of one wait.
  static constexpr uint32_t kServed = 0;
  static constexpr uint32_t kNothingToWaitFor = 0x00040015;
  static constexpr uint32_t kStopRequested = 0x0004000F;
  static constexpr uint32_t kTimerExpired = 0x00040016;

  AsyncMultiplexer();
  ~AsyncMultiplexer() override;

  // Sockets without a handle are ignored; a socket added twice is kept once.
  void Add(Socket* socket);
  void Remove(Socket* socket);
  void RemoveAll();
  // Arms the one timer `milliseconds` from now, replacing an earlier deadline.
  void SetTimer(uint32_t milliseconds);
  void Pause();
  void Resume();

  // Whether the multiplexer's thread runs (for tests and diagnostics).
  bool IsRunning();

 protected:
  virtual void OnTimer() {}

 private:
  static int32_t ThreadMain(void* argument);
  uint32_t WaitOne();
  bool OnOwnThread() const;
  // Under set_lock_.
  void AddLocked(Socket* socket);
  void RemoveLocked(Socket* socket);

  // The wait core; changed only on the thread or while it is paused.
  std::vector<Socket*> sockets_;
  std::vector<pollfd> polled_;
  bool polled_stale_ = true;
  size_t next_ = 0;
  bool timer_armed_ = false;
  uint64_t timer_deadline_ = 0;
  std::atomic<bool> stop_{false};
  int wake_;

  std::mutex control_lock_;
  std::mutex set_lock_;
  int pause_count_ = 0;
  std::atomic<size_t> count_seen_{0};
  std::unique_ptr<Common::Thread> thread_;
  std::atomic<uint32_t> thread_id_{0};
};

}  // namespace Network

#endif  // VELRUN_NETWORK_MULTIPLEXER_H_
