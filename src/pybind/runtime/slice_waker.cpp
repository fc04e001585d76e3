#include "pybind/runtime/slice_waker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace PyBind {
namespace {

constexpr std::chrono::milliseconds kSlice{50};
// The thread keeps its pace this long after the last registration went, so that a script making
// call after call does not wake it for each.
constexpr std::chrono::seconds kIdleAfter{1};

class Waker {
 public:
  static Waker& Instance() {
    // Left to the end of the process with its thread, which may be asleep in it then.
    static Waker* waker = new Waker();
    return *waker;
  }

  // False when the thread cannot be started (the conversation is not added then).
  bool Add(Communication::Conversation* conversation) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_) {
      try {
        std::thread(&Waker::Main, this).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    } else if (asleep_) {
      wake_.notify_one();
    }
    targets_.push_back(conversation);
    return true;
  }

  // Once this returns the conversation is woken no more.
  void Remove(Communication::Conversation* conversation) {
    std::lock_guard<std::mutex> hold(lock_);
    targets_.erase(std::find(targets_.begin(), targets_.end(), conversation));
  }

 private:
  void Main() {
    std::unique_lock<std::mutex> hold(lock_);
    auto last_busy = std::chrono::steady_clock::now();
    for (;;) {
      if (targets_.empty() && std::chrono::steady_clock::now() - last_busy >= kIdleAfter) {
        asleep_ = true;
        wake_.wait(hold, [this] { return !targets_.empty(); });
        asleep_ = false;
      }
      wake_.wait_for(hold, kSlice);
      if (targets_.empty()) continue;
      last_busy = std::chrono::steady_clock::now();
      // Under the lock: a registration that goes waits for its wake-up to end.
      for (Communication::Conversation* conversation : targets_) conversation->WakeCallers();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<Communication::Conversation*> targets_;
  bool started_ = false;
  bool asleep_ = false;
};

}  // namespace

SliceWaker::SliceWaker(Communication::Conversation& conversation)
    : conversation_(conversation), active_(Waker::Instance().Add(&conversation_)) {}

SliceWaker::~SliceWaker() {
  if (active_) Waker::Instance().Remove(&conversation_);
}

}  // namespace PyBind
