// The threads that the posters of subscriptions, listens and item subscriptions share
// (message_poster.h): one small pool for the process, whatever the number of subscriptions. A task
// runs on at most one of its threads at a time; threads start as work comes, up to the bound, and
// end once idle for the pools' idle wait.
#ifndef VELRUN_PYBIND_SERVICES_POSTING_POOL_H_
#define VELRUN_PYBIND_SERVICES_POSTING_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace PyBind {

// The bound of the process's posting threads: VELRUN_POSTING_THREADS, 4 when unset (1 to 64).
uint32_t PostingThreadLimit();

// Work for the pool: a poster with messages to hand over.
class PostingTask {
 public:
  virtual ~PostingTask() = default;
  virtual void RunPosting() = 0;
};

class PostingPool {
 public:
  // The process's pool, bounded by PostingThreadLimit(), with the idle wait of
  // VELRUN_POOL_IDLE_WAIT_MS (common/thread_pool.h). Never destroyed.
  static PostingPool& Instance();

  PostingPool(uint32_t limit, uint32_t idle_wait_ms);
  // Drops the tasks not run yet and waits for its threads to end (tests).
  ~PostingPool();
  PostingPool(const PostingPool&) = delete;
  PostingPool& operator=(const PostingPool&) = delete;

  // Runs `task` on a thread of the pool, after the tasks submitted before it. Never waits; a task
  // must not be submitted again before it has started to run.
  void Submit(std::shared_ptr<PostingTask> task);

  uint32_t GetLimit() const { return limit_; }
  // The threads there are now, idle or not.
  uint32_t ThreadCount();
  // Tasks waiting for a thread, and threads running one (tests).
  uint32_t BusyCount();

 private:
  void Loop();

  const uint32_t limit_;
  const uint32_t idle_wait_ms_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::shared_ptr<PostingTask>> runnable_;
  uint32_t threads_ = 0;
  uint32_t idle_ = 0;
  uint32_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_POSTING_POOL_H_
