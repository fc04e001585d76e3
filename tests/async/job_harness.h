// Scripted actions and jobs for driving the job state machine through chosen interleavings.
#ifndef VELRUN_TESTS_ASYNC_JOB_HARNESS_H_
#define VELRUN_TESTS_ASYNC_JOB_HARNESS_H_

#include <atomic>
#include <functional>
#include <memory>

#include "async/action.h"

namespace AsyncTest {

class ScriptedJob : public Async::BaseJob {
 public:
  void Cancel() override {
    cancels.fetch_add(1);
    if (on_cancel) on_cancel();
  }
  std::function<void()> on_cancel;
  std::atomic<int> cancels{0};
};

// Execute runs `script`; `in_execute` is true while it does.
class ScriptedAction : public Async::Action {
 public:
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    executions.fetch_add(1);
    in_execute.store(true);
    struct Clear {
      std::atomic<bool>& flag;
      ~Clear() { flag.store(false); }
    } clear{in_execute};
    return script ? script(handler) : nullptr;
  }
  std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> script;
  std::atomic<int> executions{0};
  std::atomic<bool> in_execute{false};
};

}  // namespace AsyncTest

#endif  // VELRUN_TESTS_ASYNC_JOB_HARNESS_H_
