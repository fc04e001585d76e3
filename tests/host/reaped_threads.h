// Threads of the test host that go when their work ends: a thread of its own joins each one as
// soon as it finished, so that a host serving connection after connection keeps only the threads
// of the work still running.
#ifndef VELRUN_TESTS_HOST_REAPED_THREADS_H_
#define VELRUN_TESTS_HOST_REAPED_THREADS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velrun_test_host {

class ReapedThreads {
 public:
  ReapedThreads() = default;
  // JoinAll().
  ~ReapedThreads();
  ReapedThreads(const ReapedThreads&) = delete;
  ReapedThreads& operator=(const ReapedThreads&) = delete;

  // Runs `work` on a thread of its own; false (nothing runs) once JoinAll began or no thread came up.
  bool Start(std::function<void()> work);
  // Waits for every thread; from then on no thread starts.
  void JoinAll();
  // The threads not yet joined.
  size_t Count();

 private:
  void ReaperMain();

  std::mutex mutex_;
  std::condition_variable wake_;  // a thread ended, or JoinAll began
  std::condition_variable joined_;
  std::map<uint64_t, std::thread> running_;
  std::vector<uint64_t> ended_;
  uint64_t next_ = 0;
  bool stopping_ = false;
  std::thread reaper_;  // started with the first thread
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_REAPED_THREADS_H_
