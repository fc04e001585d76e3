#include "async/barrier.h"

#include <list>
#include <vector>

#include "async/errors.h"
#include "async/job_control.h"
#include "common/message_catalogue.h"
#include "common/sync.h"
#include "common/trace.h"

namespace Async {
namespace Detail {

// The job of one barrier round: counts the running actions, records the result and completes the
// wait or close handler when the last one ends. `accumulator` null: a lazy barrier.
class BarrierJobBase : public BaseJob, public std::enable_shared_from_this<BarrierJobBase> {
 public:
  BarrierJobBase(ResultAccumulator* accumulator, Common::LineTag message_id, Common::Msg::Id text,
                 Common::LineTag cancel_tag)
      : accumulator_(accumulator), message_id_(message_id), text_(text), cancel_tag_(cancel_tag) {}

  EntityDescription Describe() override { return EntityDescription(message_id_, Common::CatalogueText(text_)); }

  void Cancel() override {
    std::vector<std::shared_ptr<OneActionHandler>> snapshot;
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
    for (auto& h : snapshot) h->control_.Cancel();
  }

  Common::Error Start(Action& action) {
    std::shared_ptr<OneActionHandler> handler;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (accumulator_ == nullptr && result_) return result_;  // refused: the caller learns why
      handler = std::make_shared<OneActionHandler>(shared_from_this(), next_index_++);
      handler->self_ = handler;
      handler->position_ = handlers_.insert(handlers_.end(), handler);
      handler->listed_ = true;
      ++running_;  // before the start: a synchronous completion must not reach 0 early
    }
    handler->control_.Start(action, *handler, this);
    Common::CriticalSection::ScopedLock lock(&lock_);
    return result_;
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
  class OneActionHandler : public ActionHandler {
   public:
    OneActionHandler(std::shared_ptr<BarrierJobBase> job, unsigned index) : job_(std::move(job)), index_(index) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<OneActionHandler> self = std::move(self_);  // alive until this call returns
      job_->ActionEnded(*this, result);
    }

   private:
    friend class BarrierJobBase;
    std::shared_ptr<BarrierJobBase> job_;
    const unsigned index_;
    std::shared_ptr<OneActionHandler> self_;  // while its action runs
    std::list<std::shared_ptr<OneActionHandler>>::iterator position_;
    bool listed_ = false;
    JobControl control_;
  };

  void ActionEnded(OneActionHandler& handler, const Common::Error& result) {
    std::shared_ptr<BarrierJobBase> keep = shared_from_this();
    std::shared_ptr<OneActionHandler> unlisted;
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
  std::list<std::shared_ptr<OneActionHandler>> handlers_;
  Common::Error result_;
  ActionHandler* wait_ = nullptr;
  ActionHandler* close_ = nullptr;
};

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
