// Test helper: a gate that holds a thread (a handler's callback, say) until the test opens it.
#ifndef VELRUN_TESTS_SUPPORT_GATE_H_
#define VELRUN_TESTS_SUPPORT_GATE_H_

#include <condition_variable>
#include <mutex>

namespace velrun_test {

// Holds a handler's callback until the test opens it. No lock is held while it is shut: the job
// holds its handler lock across callbacks, and a start waits for that lock.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_GATE_H_
