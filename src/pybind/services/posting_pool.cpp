#include "pybind/services/posting_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "common/thread_pool.h"
#include "common/wait_setting.h"

namespace PyBind {
namespace {

constexpr uint32_t kDefaultPostingThreads = 4;
constexpr uint32_t kMostPostingThreads = 64;
constexpr uint32_t kShortestIdleWaitMs = 10;

}  // namespace

uint32_t PostingThreadLimit() {
  static const uint32_t limit = static_cast<uint32_t>(
      Common::ReadCountSetting("VELRUN_POSTING_THREADS", kDefaultPostingThreads, kMostPostingThreads));
  return limit;
}

PostingPool& PostingPool::Instance() {
  static PostingPool* pool = new PostingPool(
      PostingThreadLimit(), Common::ReadWaitSetting(Common::kPoolIdleWaitSetting, Common::kDefaultPoolIdleWaitMs));
  return *pool;
}

PostingPool::PostingPool(uint32_t limit, uint32_t idle_wait_ms)
    : limit_(std::max<uint32_t>(1, limit)), idle_wait_ms_(std::max(idle_wait_ms, kShortestIdleWaitMs)) {}

PostingPool::~PostingPool() {
  std::deque<std::shared_ptr<PostingTask>> dropped;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(runnable_);
    wake_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
  }
}

void PostingPool::Submit(std::shared_ptr<PostingTask> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  runnable_.push_back(std::move(task));
  if (idle_ > 0) {
    wake_.notify_one();
    return;
  }
  if (threads_ >= limit_ || stopping_) return;  // a running thread takes it next
  ++threads_;
  lock.unlock();
  try {
    std::thread([this] { Loop(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: the task waits for a thread of the pool, or for the next submit
    // to start one.
    lock.lock();
    --threads_;
    if (threads_ == 0) ended_.notify_all();
  }
}

uint32_t PostingPool::ThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

uint32_t PostingPool::BusyCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(runnable_.size()) + running_;
}

void PostingPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!runnable_.empty() && !stopping_) {
      std::shared_ptr<PostingTask> task = std::move(runnable_.front());
      runnable_.pop_front();
      ++running_;
      lock.unlock();
      task->RunPosting();
      task.reset();
      lock.lock();
      --running_;
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, std::chrono::milliseconds(idle_wait_ms_),
                                      [this] { return !runnable_.empty() || stopping_; });
    --idle_;
    if (!woken) break;  // idle for the whole wait
  }
  if (--threads_ == 0) ended_.notify_all();
}

}  // namespace PyBind
