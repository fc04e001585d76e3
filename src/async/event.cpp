#include "async/event.h"

#include <algorithm>
#include <vector>

#include "async/errors.h"
#include "common/sync.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/event.cpp");

}  // namespace

// Shared with the waiting jobs, so that a job cancelled after its event has gone finds the state
// still there.
class Event::Logic : public std::enable_shared_from_this<Logic> {
 public:
  class Waiting : public BaseJob {
   public:
    Waiting(std::shared_ptr<Logic> logic, ActionHandler& handler) : logic_(std::move(logic)), handler_(handler) {}
    void Cancel() override {
      if (logic_->Remove(this)) handler_.OnCompletion(GetCancelledError());
    }

   private:
    friend class Logic;
    const std::shared_ptr<Logic> logic_;
    ActionHandler& handler_;
  };

  explicit Logic(bool set) : set_(set) {}

  std::shared_ptr<Job> Wait(ActionHandler& handler) {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!set_) {
        auto waiting = std::make_shared<Waiting>(shared_from_this(), handler);
        waiters_.push_back(waiting);
        return waiting;
      }
    }
    return CompleteWithSuccess(handler);
  }

  void Set(const Common::Error& result) {
    std::vector<std::shared_ptr<Waiting>> waiters;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (result.IsEmpty()) set_ = true;
      waiters = waiters_;
    }
    for (const std::shared_ptr<Waiting>& waiting : waiters) {
      if (Remove(waiting.get())) waiting->handler_.OnCompletion(result);
    }
  }

  void Reset() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    set_ = false;
  }

  bool IsSet() {
    Common::CriticalSection::ScopedLock lock(&lock_);
    return set_;
  }

 private:
  // Whether `waiting` was still waiting; the one that removes it completes it.
  bool Remove(Waiting* waiting) {
    Common::CriticalSection::ScopedLock lock(&lock_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [waiting](const std::shared_ptr<Waiting>& w) { return w.get() == waiting; });
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    return true;
  }

  Common::CriticalSection lock_;
  bool set_;
  std::vector<std::shared_ptr<Waiting>> waiters_;
};

Event::Event(bool set) : logic_(std::make_shared<Logic>(set)) {}

Event::~Event() { logic_->Set(MakeCancelledError(VELRUN_TAG(1))); }

std::shared_ptr<Job> Event::Wait(ActionHandler& handler) { return logic_->Wait(handler); }

void Event::Set(const Common::Error& result) { logic_->Set(result); }

void Event::Reset() { logic_->Reset(); }

bool Event::IsSet() const { return logic_->IsSet(); }

}  // namespace Async
