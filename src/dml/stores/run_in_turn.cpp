#include "dml/stores/run_in_turn.h"

#include <atomic>
#include <mutex>

#include "async/job_control.h"
#include "async/tail_recursion.h"
#include "dml/dml_error.h"
#include "dml/stores/thread_cache.h"

namespace Dml {
namespace {

// The handler of the calls a run makes on the caller's thread. A call that completes before it
// returns leaves its result here for the loop; one that goes on is handed, with the rest of the
// run, to an InTurnJob, to which its completion is then passed.
class InlineCompletion final : public Async::ActionHandler {
 public:
  void Arm() { state_.store(kCalling, std::memory_order_relaxed); }

  void OnCompletion(Common::Error result) override {
    result_ = std::move(result);
    int32_t expected = kCalling;
    if (state_.compare_exchange_strong(expected, kCompleted, std::memory_order_acq_rel)) return;
    target_->OnCompletion(std::move(result_));
  }

  // After the call returned: true, with its result, when it completed meanwhile.
  bool Completed(Common::Error& result) {
    if (state_.load(std::memory_order_acquire) != kCompleted) return false;
    result = std::move(result_);
    return true;
  }

  // Passes a completion still to come to `target`; false when it came meanwhile (then `result`
  // has it and `target` hears nothing from here).
  bool Detach(Async::ActionHandler& target, Common::Error& result) {
    target_ = &target;
    int32_t expected = kCalling;
    if (state_.compare_exchange_strong(expected, kDetached, std::memory_order_acq_rel)) return true;
    result = std::move(result_);
    return false;
  }

 private:
  enum : int32_t { kCalling, kCompleted, kDetached };

  std::atomic<int32_t> state_{kCalling};
  Common::Error result_;
  Async::ActionHandler* target_ = nullptr;
};

class InTurnJob final : public Async::BaseJob,
                        public Async::ActionHandler,
                        public Async::TailRecursionController,
                        public std::enable_shared_from_this<InTurnJob> {
 public:
  InTurnJob(std::function<StoreCall()> next, Async::ActionHandler& handler)
      : next_(std::move(next)), handler_(handler), start_(*this) {}

  // Takes over a run whose `call` went on after it returned `job`; `completion` passes the call's
  // completion here (when it came meanwhile, the run goes on at once on this thread).
  void Adopt(StoreCall call, std::shared_ptr<Async::Job> job, std::shared_ptr<InlineCompletion> completion) {
    self_ = shared_from_this();
    current_ = std::move(call);
    completion_ = std::move(completion);
    {
      std::lock_guard<std::mutex> hold(adopted_lock_);
      adopted_ = std::move(job);
    }
    Common::Error result;
    if (!completion_->Detach(*this, result)) OnCompletion(std::move(result));
  }

  void Cancel() override {
    std::shared_ptr<Async::Job> adopted;
    {
      std::lock_guard<std::mutex> hold(adopted_lock_);
      adopted = adopted_;
    }
    if (adopted) adopted->Cancel();
    control_.Cancel();
  }

  void OnCompletion(Common::Error result) override {
    {
      std::lock_guard<std::mutex> hold(adopted_lock_);
      adopted_.reset();
    }
    if (result) {
      Finish(std::move(result));
      return;
    }
    Continue();  // inside Process the running loop takes the next call
  }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }

  void Process() override {
    Common::Error failure;
    try {
      current_ = next_();
    } catch (...) {
      failure = CaughtError();
    }
    if (failure) {
      Finish(std::move(failure));
    } else if (!current_) {
      Finish(Common::Error());
    } else {
      control_.Start(start_, *this, nullptr);
    }
  }

 private:
  // Starts the current call; a call that throws completes with what it threw.
  class StartCurrent final : public Async::Action {
   public:
    explicit StartCurrent(InTurnJob& job) : job_(job) {}
    std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
      try {
        return job_.current_(handler);
      } catch (...) {
        return Async::CompleteWithResult(CaughtError(), handler);
      }
    }

   private:
    InTurnJob& job_;
  };

  void Finish(Common::Error result) {
    current_ = nullptr;
    std::shared_ptr<InTurnJob> last = std::move(self_);
    handler_.OnCompletion(std::move(result));
  }

  std::function<StoreCall()> next_;
  Async::ActionHandler& handler_;
  StoreCall current_;
  StartCurrent start_;
  Async::JobControl control_;
  std::mutex adopted_lock_;
  std::shared_ptr<Async::Job> adopted_;  // a call that went on before the job took the run
  std::shared_ptr<InlineCompletion> completion_;  // that call's handler
  std::shared_ptr<InTurnJob> self_;
};

// Makes the run's calls on the calling thread for as long as each completes inside the call, then
// hands the rest to an InTurnJob: so a run of calls that complete at once costs no job, no lock
// and no hand-over. `take` gives the next call (empty when done); `rest` makes the job's `next`
// for the calls after the current one.
//
// The inline handlers of runs that ended on this thread are kept for the next runs (runs nest a
// few deep); one that a job took over goes with the job.
using InlineCompletions = Detail::ThreadCache<InlineCompletion, 8>;

template <class Take, class Rest>
std::shared_ptr<Async::Job> RunInline(Take take, Rest rest, Async::ActionHandler& handler) {
  std::shared_ptr<InlineCompletion> completion = InlineCompletions::Take();
  if (!completion) completion = std::make_shared<InlineCompletion>();
  // Given back only after its last call completed inside the call (not one that threw).
  struct GiveBack {
    std::shared_ptr<InlineCompletion>& completion;
    bool settled = true;
    ~GiveBack() {
      if (settled && completion) InlineCompletions::Give(completion);
    }
  } give_back{completion};
  for (;;) {
    StoreCall call;
    Common::Error result;
    try {
      call = take();
    } catch (...) {
      result = CaughtError();
    }
    if (result || !call) return Async::CompleteWithResult(std::move(result), handler);
    completion->Arm();
    give_back.settled = false;
    std::shared_ptr<Async::Job> job;
    try {
      job = call(*completion);
    } catch (...) {
      return Async::CompleteWithResult(CaughtError(), handler);
    }
    if (!completion->Completed(result)) {
      // The call goes on: the job continues the run when it completes.
      auto in_turn = std::make_shared<InTurnJob>(rest(), handler);
      in_turn->Adopt(std::move(call), std::move(job), std::move(completion));
      return in_turn;
    }
    give_back.settled = true;
    if (result) return Async::CompleteWithResult(std::move(result), handler);
  }
}

}  // namespace

std::shared_ptr<Async::Job> RunInTurn(std::function<StoreCall()> next, Async::ActionHandler& handler) {
  return RunInline([&] { return next(); }, [&] { return std::move(next); }, handler);
}

std::shared_ptr<Async::Job> RunInTurn(std::vector<StoreCall> calls, Async::ActionHandler& handler) {
  size_t position = 0;
  return RunInline([&] { return position < calls.size() ? std::move(calls[position++]) : StoreCall(); },
                   [&] {
                     auto list = std::make_shared<std::vector<StoreCall>>(
                         std::make_move_iterator(calls.begin() + static_cast<std::ptrdiff_t>(position)),
                         std::make_move_iterator(calls.end()));
                     size_t next = 0;
                     return std::function<StoreCall()>(
                         [list, next]() mutable { return next < list->size() ? (*list)[next++] : StoreCall(); });
                   },
                   handler);
}

StoreCall MakeImmediateCall(std::function<void()> work) {
  return [work = std::move(work)](Async::ActionHandler& handler) {
    work();
    return Async::CompleteWithSuccess(handler);
  };
}

std::shared_ptr<Async::Job> Detail::CompleteNowWith(Common::Error (*run)(void*), void* work,
                                                    Async::ActionHandler& handler) {
  Common::Error result;
  try {
    result = run(work);
  } catch (...) {
    result = CaughtError();
  }
  return Async::CompleteWithResult(std::move(result), handler);
}

StoreCall MapOutcome(StoreCall call, std::function<Common::Error(Common::Error)> map) {
  // Hands the outcome through the map to the call's handler; lives until then.
  class MappingHandler final : public Async::ActionHandler {
   public:
    MappingHandler(const std::function<Common::Error(Common::Error)>& map, Async::ActionHandler& target)
        : map_(map), target_(target) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<MappingHandler> last = std::move(self);
      target_.OnCompletion(map_(std::move(result)));
    }
    std::shared_ptr<MappingHandler> self;

   private:
    const std::function<Common::Error(Common::Error)> map_;  // a copy: the call may be gone by then
    Async::ActionHandler& target_;
  };
  return [call = std::move(call), map = std::move(map)](Async::ActionHandler& handler) -> std::shared_ptr<Async::Job> {
    auto mapping = std::make_shared<MappingHandler>(map, handler);
    mapping->self = mapping;
    try {
      return call(*mapping);
    } catch (...) {
      return Async::CompleteWithResult(CaughtError(), *mapping);
    }
  };
}

}  // namespace Dml
