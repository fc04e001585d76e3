#include "async/barrier.h"

#include <algorithm>
#include <list>
#include <vector>

#include "async/errors.h"
#include "async/job_control.h"
#include "common/message_catalogue.h"
#include "common/sync.h"
#include "common/trace.h"

namespace Async {
namespace Detail {

class BarrierJobBase;

// The handler of one action under a barrier job, listed from its reservation until its end.
class BarrierActionHandler : public ActionHandler {
 public:
  BarrierActionHandler(std::shared_ptr<BarrierJobBase> job, unsigned index) : job_(std::move(job)), index_(index) {}
  void OnCompletion(Common::Error result) override;
  BarrierJobBase& Job() const { return *job_; }

 private:
  friend class BarrierJobBase;
  std::shared_ptr<BarrierJobBase> job_;
  const unsigned index_;
  std::shared_ptr<BarrierActionHandler> self_;  // from its reservation until its end
  std::list<std::shared_ptr<BarrierActionHandler>>::iterator position_;
  bool listed_ = false;
  JobControl control_;
};

// The job of one barrier round: counts the running actions, records the result and completes the
// wait or close handler when the last one ends. `accumulator` null: a lazy barrier.
class BarrierJobBase : public BaseJob, public std::enable_shared_from_this<BarrierJobBase> {
 public:
  BarrierJobBase(ResultAccumulator* accumulator, Common::LineTag message_id, Common::Msg::Id text,
                 Common::LineTag cancel_tag)
      : accumulator_(accumulator), message_id_(message_id), text_(text), cancel_tag_(cancel_tag) {}

  EntityDescription Describe() override { return EntityDescription(message_id_, Common::CatalogueText(text_)); }

  void Cancel() override {
    std::vector<std::shared_ptr<BarrierActionHandler>> snapshot;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (running_ == 0) return;
      for (auto& h : handlers_) {
        h->listed_ = false;
        snapshot.push_back(h);
      }
      handlers_.clear();
      if (!result_) result_ = MakeCancelledError(cancel_tag_);
    }
    // A lazy barrier cancels the latest first: an action waiting for an earlier one to end (behind
    // a semaphore) is cancelled before that one ends, so the end of the earlier one starts no later
    // one only to cancel it. A full barrier keeps the order, in which its accumulator hears of them.
    // A reserved action not started yet finds the cancel pending and is refused at its start.
    if (accumulator_ == nullptr) std::reverse(snapshot.begin(), snapshot.end());
    for (auto& h : snapshot) h->control_.Cancel();
  }

  // Counts one more action, before its start: a synchronous completion must not reach 0 early.
  // Null, with the recorded failure in `refused`, when a lazy barrier refuses it.
  std::shared_ptr<BarrierActionHandler> Reserve(Common::Error& refused) {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (accumulator_ == nullptr && result_) {
      refused = result_;  // the caller learns why
      return nullptr;
    }
    auto handler = std::make_shared<BarrierActionHandler>(shared_from_this(), next_index_++);
    handler->self_ = handler;
    handler->position_ = handlers_.insert(handlers_.end(), handler);
    handler->listed_ = true;
    ++running_;
    return handler;
  }

  Common::Error Start(const std::shared_ptr<BarrierActionHandler>& handler, Action& action) {
    handler->control_.Start(action, *handler, this);
    Common::CriticalSection::ScopedLock lock(&lock_);
    return result_;
  }

  Common::Error Start(Action& action) {
    Common::Error refused;
    std::shared_ptr<BarrierActionHandler> handler = Reserve(refused);
    if (handler == nullptr) return refused;
    return Start(handler, action);
  }

  // A reservation that never started: its place counts as an action that ended with success.
  void GiveBack(BarrierActionHandler& handler) {
    std::shared_ptr<BarrierActionHandler> self = std::move(handler.self_);
    ActionEnded(handler, Common::Error());
  }

  // `immediate`: the result to give when nothing runs.
  std::shared_ptr<Job> Wait(ActionHandler& handler, bool lazy) {
    Common::Error result;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (running_ > 0) {
        wait_ = &handler;
        return shared_from_this();
      }
      if (lazy) result = result_;
    }
    handler.OnCompletion(result);
    return shared_from_this();
  }

  void Close(ActionHandler& handler) {
    Cancel();
    Common::Error result;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (running_ > 0) {
        close_ = &handler;
        return;
      }
      result = result_;
    }
    handler.OnCompletion(result);
  }

 private:
  friend class BarrierActionHandler;

  void ActionEnded(BarrierActionHandler& handler, const Common::Error& result) {
    std::shared_ptr<BarrierJobBase> keep = shared_from_this();
    std::shared_ptr<BarrierActionHandler> unlisted;
    ActionHandler* picked = nullptr;
    Common::Error picked_result;
    bool first_failure = false;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (handler.listed_) {
        unlisted = std::move(*handler.position_);
        handlers_.erase(handler.position_);
        handler.listed_ = false;
      }
      if (accumulator_ == nullptr && result && !result_) {
        result_ = result;
        first_failure = true;
      }
      if (--running_ == 0) {
        if (close_ != nullptr) {
          picked = close_;
          close_ = nullptr;
        } else if (wait_ != nullptr) {
          picked = wait_;
          wait_ = nullptr;
          picked_result = result_;
        }
      }
    }
    if (accumulator_ != nullptr) accumulator_->Accumulate(handler.index_, result);
    if (picked != nullptr) {
      picked->OnCompletion(picked_result);
    } else if (first_failure) {
      Cancel();
    }
  }

  ResultAccumulator* const accumulator_;
  const Common::LineTag message_id_;
  const Common::Msg::Id text_;
  const Common::LineTag cancel_tag_;
  Common::CriticalSection lock_;
  int running_ = 0;
  unsigned next_index_ = 0;
  std::list<std::shared_ptr<BarrierActionHandler>> handlers_;
  Common::Error result_;
  ActionHandler* wait_ = nullptr;
  ActionHandler* close_ = nullptr;
};

void BarrierActionHandler::OnCompletion(Common::Error result) {
  std::shared_ptr<BarrierActionHandler> self = std::move(self_);  // alive until this call returns
  job_->ActionEnded(*this, result);
}

}  // namespace Detail

namespace {

std::shared_ptr<Detail::BarrierJobBase> MakeLazyJob() {
  return std::make_shared<Detail::BarrierJobBase>(nullptr, 0x9174396A01B27CE4ULL, Common::Msg::AsyncLazyBarrierJob,
                                                  0x9174396A01B27CD9ULL);
}

std::shared_ptr<Detail::BarrierJobBase> MakeFullJob(ResultAccumulator& accumulator) {
  return std::make_shared<Detail::BarrierJobBase>(&accumulator, 0x368CB7423C1C08D9ULL,
                                                  Common::Msg::AsyncFullBarrierJob, 0x368CB7423C1C08CEULL);
}

class CloseAction : public Action {
 public:
  explicit CloseAction(LazyBarrier& barrier) : barrier_(barrier) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    barrier_.Close(handler);
    return nullptr;
  }

 private:
  LazyBarrier& barrier_;
};

void TraceFailure(int32_t level, const Common::Error& result) {
  if (result && !IsCancelled(result)) Common::TraceError(level, result);
}

}  // namespace

// LazyBarrier

LazyBarrier::~LazyBarrier() {
  if (!job_) return;
  CloseAction close(*this);
  ExecuteSync(close);
}

Common::Error LazyBarrier::Start(Action& action) {
  std::shared_ptr<Detail::BarrierJobBase> job;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!job_) job_ = MakeLazyJob();
    job = job_;
  }
  return job->Start(action);
}

Common::Error LazyBarrier::Start(std::unique_ptr<Action> action) { return Start(*action); }

Common::Error LazyBarrier::Reserve(Slot& slot) {
  slot = Slot();
  std::shared_ptr<Detail::BarrierJobBase> job;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!job_) job_ = MakeLazyJob();
    job = job_;
  }
  Common::Error refused;
  slot.handler_ = job->Reserve(refused);
  return refused;
}

Common::Error LazyBarrier::Start(Slot slot, Action& action) {
  std::shared_ptr<Detail::BarrierActionHandler> handler = std::move(slot.handler_);
  if (handler == nullptr) return Start(action);
  return handler->Job().Start(handler, action);
}

Common::Error LazyBarrier::Start(Slot slot, std::unique_ptr<Action> action) { return Start(std::move(slot), *action); }

LazyBarrier::Slot& LazyBarrier::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    GiveBack();
    handler_ = std::move(other.handler_);
  }
  return *this;
}

LazyBarrier::Slot::~Slot() { GiveBack(); }

void LazyBarrier::Slot::GiveBack() {
  std::shared_ptr<Detail::BarrierActionHandler> handler = std::move(handler_);
  if (handler != nullptr) handler->Job().GiveBack(*handler);
}

std::shared_ptr<Job> LazyBarrier::Wait(ActionHandler& handler) {
  std::shared_ptr<Detail::BarrierJobBase> job = TakeJob();
  if (!job) return CompleteWithSuccess(handler);
  return job->Wait(handler, true);
}

void LazyBarrier::Close(ActionHandler& handler) {
  std::shared_ptr<Detail::BarrierJobBase> job = TakeJob();
  if (!job) {
    CompleteWithSuccess(handler);
    return;
  }
  job->Close(handler);
}

std::shared_ptr<Detail::BarrierJobBase> LazyBarrier::TakeJob() {
  Common::CriticalSection::ScopedLock lock(&lock_);
  return std::move(job_);
}

// FullBarrier

FullBarrier::FullBarrier(ResultAccumulator& accumulator) : accumulator_(accumulator), job_(MakeFullJob(accumulator)) {}

void FullBarrier::Start(Action& action) {
  std::shared_ptr<Detail::BarrierJobBase> job;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!job_) job_ = MakeFullJob(accumulator_);
    job = job_;
  }
  job->Start(action);
}

std::shared_ptr<Job> FullBarrier::Wait(ActionHandler& handler) {
  std::shared_ptr<Detail::BarrierJobBase> job;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    job = std::move(job_);
  }
  if (!job) return CompleteWithSuccess(handler);
  return job->Wait(handler, false);
}

void FullBarrier::Reset() {
  std::shared_ptr<Detail::BarrierJobBase> job;
  Common::CriticalSection::ScopedLock lock(&lock_);
  job = std::move(job_);
}

void BarrierErrorTracer::Accumulate(unsigned, const Common::Error& result) {
  TraceFailure(Common::kTraceError, result);
}

void BarrierDebugTracer::Accumulate(unsigned, const Common::Error& result) {
  TraceFailure(Common::kTraceDebug, result);
}

}  // namespace Async
