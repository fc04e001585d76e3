#include "async/event.h"

#include <list>

#include "async/errors.h"
#include "async/operation_description.h"
#include "common/sync.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/event.cpp");

}  // namespace

// Shared with the waiting jobs, so that a job cancelled after its event has gone finds the state
// still there. Each waiter knows its place in the list: Set takes the whole list at once and a
// cancel unlinks one waiter, so neither walks the list per waiter.
class Event::Logic : public std::enable_shared_from_this<Logic> {
 public:
  class Waiting : public BaseJob {
   public:
    Waiting(std::shared_ptr<Logic> logic, ActionHandler& handler) : logic_(std::move(logic)), handler_(handler) {}
    void Cancel() override {
      if (logic_->Remove(this)) CompleteGuarded(handler_, GetCancelledError());
    }

   private:
    friend class Logic;
    const std::shared_ptr<Logic> logic_;
    ActionHandler& handler_;
    std::list<std::shared_ptr<Waiting>>::iterator node_;  // valid while listed
    bool listed_ = false;                                 // guarded by the logic's lock
  };

  explicit Logic(bool set) : set_(set) {}

  std::shared_ptr<Job> Wait(ActionHandler& handler) {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!set_) {
        auto waiting = std::make_shared<Waiting>(shared_from_this(), handler);
        waiting->node_ = waiters_.insert(waiters_.end(), waiting);
        waiting->listed_ = true;
        return waiting;
      }
    }
    return CompleteWithSuccess(handler);
  }

  // Completes the waiters listed now; one whose handler throws does not keep the others waiting.
  void Set(const Common::Error& result) {
    std::list<std::shared_ptr<Waiting>> waiters;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (result.IsEmpty()) set_ = true;
      waiters.swap(waiters_);
      for (const std::shared_ptr<Waiting>& waiting : waiters) waiting->listed_ = false;
    }
    for (const std::shared_ptr<Waiting>& waiting : waiters) CompleteGuarded(waiting->handler_, result);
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
    std::shared_ptr<Waiting> unlinked;  // released after the lock
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!waiting->listed_) return false;
    waiting->listed_ = false;
    unlinked = std::move(*waiting->node_);
    waiters_.erase(waiting->node_);
    return true;
  }

  Common::CriticalSection lock_;
  bool set_;
  std::list<std::shared_ptr<Waiting>> waiters_;
};

Event::Event(bool set) : logic_(std::make_shared<Logic>(set)) {}

Event::~Event() { logic_->Set(MakeCancelledError(VELRUN_TAG(1))); }

std::shared_ptr<Job> Event::Wait(ActionHandler& handler) { return logic_->Wait(handler); }

void Event::Set(const Common::Error& result) { logic_->Set(result); }

void Event::Reset() { logic_->Reset(); }

bool Event::IsSet() const { return logic_->IsSet(); }

}  // namespace Async
