#include "dml/stores/run_in_turn.h"

#include <atomic>

#include "async/job_control.h"
#include "async/tail_recursion.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

class InTurnJob final : public Async::BaseJob,
                        public Async::ActionHandler,
                        public Async::TailRecursionController,
                        public std::enable_shared_from_this<InTurnJob> {
 public:
  InTurnJob(std::function<StoreCall()> next, Async::ActionHandler& handler)
      : next_(std::move(next)), handler_(handler), start_(*this) {}

  // Keeps itself alive until it has reported; true when that happened inside the call.
  bool Start() {
    self_ = shared_from_this();
    Continue();
    return finished_.load(std::memory_order_acquire);
  }

  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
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
    finished_.store(true, std::memory_order_release);
    std::shared_ptr<InTurnJob> last = std::move(self_);
    handler_.OnCompletion(std::move(result));
  }

  std::function<StoreCall()> next_;
  Async::ActionHandler& handler_;
  StoreCall current_;
  StartCurrent start_;
  Async::JobControl control_;
  std::shared_ptr<InTurnJob> self_;
  std::atomic<bool> finished_{false};
};

}  // namespace

std::shared_ptr<Async::Job> RunInTurn(std::function<StoreCall()> next, Async::ActionHandler& handler) {
  auto job = std::make_shared<InTurnJob>(std::move(next), handler);
  if (job->Start()) return nullptr;
  return job;
}

std::shared_ptr<Async::Job> RunInTurn(std::vector<StoreCall> calls, Async::ActionHandler& handler) {
  auto list = std::make_shared<std::vector<StoreCall>>(std::move(calls));
  size_t position = 0;
  return RunInTurn([list, position]() mutable { return position < list->size() ? (*list)[position++] : StoreCall(); },
                   handler);
}

StoreCall MakeImmediateCall(std::function<void()> work) {
  return [work = std::move(work)](Async::ActionHandler& handler) {
    work();
    return Async::CompleteWithSuccess(handler);
  };
}

std::shared_ptr<Async::Job> CompleteNow(const std::function<Common::Error()>& work, Async::ActionHandler& handler) {
  Common::Error result;
  try {
    result = work();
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
