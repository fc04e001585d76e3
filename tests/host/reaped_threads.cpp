#include "reaped_threads.h"

#include <system_error>
#include <utility>

namespace velrun_test_host {

ReapedThreads::~ReapedThreads() { JoinAll(); }

bool ReapedThreads::Start(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return false;
  try {
    if (!reaper_.joinable()) reaper_ = std::thread([this] { ReaperMain(); });
    const uint64_t id = next_++;
    // The thread's end waits for the lock, so it finds itself in the table.
    running_.emplace(id, std::thread([this, id, work = std::move(work)] {
                       work();
                       std::lock_guard<std::mutex> ended(mutex_);
                       ended_.push_back(id);
                       wake_.notify_all();
                     }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ReapedThreads::ReaperMain() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return !ended_.empty() || (stopping_ && running_.empty()); });
    if (ended_.empty()) return;
    std::vector<std::thread> finished;
    for (const uint64_t id : ended_) {
      const auto found = running_.find(id);
      finished.push_back(std::move(found->second));
      running_.erase(found);
    }
    ended_.clear();
    hold.unlock();
    for (std::thread& thread : finished) thread.join();
    hold.lock();
    joined_.notify_all();
  }
}

void ReapedThreads::JoinAll() {
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  wake_.notify_all();
  joined_.wait(hold, [this] { return running_.empty(); });
  std::thread reaper = std::move(reaper_);
  hold.unlock();
  if (reaper.joinable()) reaper.join();
}

size_t ReapedThreads::Count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return running_.size();
}

}  // namespace velrun_test_host
