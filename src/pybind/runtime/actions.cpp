#include "pybind/runtime/actions.h"

#include <memory>
#include <thread>

#include "async/action.h"
#include "async/errors.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/runtime/waits.h"
#include "pybind/services/message_queue.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/actions.cpp");

namespace bp = boost::python;

bool CancelAction(uint64_t id) {
  RuntimeHolder runtime(VELRUN_TAG(1));
  return runtime.GetExecutionSystem().Cancel(id);
}

#ifdef VELRUN_TEST_HOOKS
// A job that completes after a delay on a thread of its own with the given code (0: success), or
// at once with the cancellation error when cancelled.
class TestJob final : public Async::BaseJob {
 public:
  void Cancel() override { cancel_.Set(); }
  Common::Event cancel_{true, false};
};

class TestAction final : public Async::Action {
 public:
  TestAction(uint32_t delay_ms, uint32_t code) : delay_ms_(delay_ms), code_(code) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    if (delay_ms_ == 0) {
      handler.OnCompletion(Result(false));
      return nullptr;
    }
    auto job = std::make_shared<TestJob>();
    const uint32_t delay = delay_ms_, code = code_;
    std::thread([job, &handler, delay, code] {
      const bool cancelled = job->cancel_.TimedWait(delay);
      handler.OnCompletion(cancelled ? Async::MakeCancelledError(VELRUN_TAG(3))
                                     : Common::Error::Create(VELRUN_TAG(4), code));
    }).detach();
    return job;
  }

 private:
  Common::Error Result(bool cancelled) const {
    return cancelled ? Async::MakeCancelledError(VELRUN_TAG(5)) : Common::Error::Create(VELRUN_TAG(6), code_);
  }

  const uint32_t delay_ms_;
  const uint32_t code_;
};

// _test_run(delay_ms, code): runs a test action and waits; raises velrun.Exception on failure.
void TestRun(uint32_t delay_ms, uint32_t code) {
  TestAction action(delay_ms, code);
  Common::GuidTemplate group;
  Common::Error result;
  {
    RuntimeHolder runtime(VELRUN_TAG(7));
    result = runtime.GetExecutionSystem().ExecuteAndWait(action, group);
  }
  if (result.GetCode() != 0) throw result;
}

// _test_launch(queue, delay_ms, code, user_data): launches into the queue, returns the action id.
uint64_t TestLaunch(const bp::object& queue_object, uint32_t delay_ms, uint32_t code, const bp::object& user_data) {
  std::shared_ptr<MessageQueue> queue = ExtractMessageQueue(VELRUN_TAG(8), queue_object);
  RuntimeHolder runtime(VELRUN_TAG(9));
  ExecutionSystem& system = runtime.GetExecutionSystem();
  const uint64_t id = system.NewJobId();
  queue->SetActionUserData(id, user_data);
  system.Launch(id, std::make_shared<TestAction>(delay_ms, code), Common::GuidTemplate(), queue->GetMessengerId());
  return id;
}

double TestLastSignalCheck() { return LastSignalCheck(); }
#endif

}  // namespace

void RegisterActionFunctions(ScopeClass<ScopeCommon>& common) {
  DefStatic<Function<&CancelAction>>(
      common, "cancel_action", {"id, /", "Ask a launched action to cancel: whether it was still running."});
#ifdef VELRUN_TEST_HOOKS
  DefStatic<Function<&TestRun>>(common, "_test_run", {"delay_ms, code, /", "Run a test action and wait for it."});
  DefStatic<Function<&TestLaunch>>(common, "_test_launch",
                                   {"queue, delay_ms, code, user_data, /", "Launch a test action into a queue."});
  DefStatic<Function<&TestLastSignalCheck>>(
      common, "_test_last_signal_check",
      {"", "When the module last ran the signal handlers, in seconds of time.monotonic()."});
#endif
}

}  // namespace PyBind
