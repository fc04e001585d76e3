#include "pybind/runtime/execution_system.h"

#include <vector>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/token_replacer.h"
#include "pybind/runtime/gil.h"
#include "pybind/services/message.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/python_errors.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/execution_system.cpp");
constexpr Common::LineTag kDescriptionId = 0x5079457865635379ULL;

using Common::MessageCatalogue;
namespace Msg = Common::Msg;

// What a running action shares between its map entry and a caller waiting for it.
struct ActionState {
  explicit ActionState(uint64_t action_id)
      : id(action_id), result(MakeErrorWithTraceLevel(VELRUN_TAG(1), Common::WString())) {}

  const uint64_t id;
  Common::Event* completion = nullptr;  // the waiting caller's event
  Common::Error result;                 // stands for a missing result until completion
  bool completed = false;
  Common::Error cancel_reason;
  std::shared_ptr<Async::Job> job;
};

struct ActionEntry {
  std::shared_ptr<ActionState> state;
  Common::GuidTemplate group;
  uint64_t messenger_id = 0;
  std::shared_ptr<Async::Action> keep_alive;
};

// Runs a callable as an action that completes inside Execute.
template <class F>
class CallAction final : public Async::Action {
 public:
  explicit CallAction(F f) : f_(std::move(f)) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return f_(handler); }

 private:
  F f_;
};

class AsyncExecutionSystem final : public ExecutionSystem,
                                   public Async::JobRegistry<uint64_t>::CompletionHandler {
 public:
  explicit AsyncExecutionSystem(std::shared_ptr<Common::Event> interrupt)
      : interrupt_(std::move(interrupt)),
        description_(kDescriptionId, Common::CatalogueText(Msg::PyExecutionSystemName)),
        pool_(description_) {}

  ~AsyncExecutionSystem() override {
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      actions_.clear();
    }
    TraceInfo(VELRUN_TAG(2), MessageCatalogue::Narrow(Msg::PyTraceExecDestroyed));
  }

  uint64_t NewJobId() override {
    Common::CriticalSection::ScopedLock hold(&lock_);
    return ++counter_;
  }

  Common::Error ExecuteAndWait(Async::Action& action, const Common::GuidTemplate& group) override {
    Common::Event done(true, false);
    std::shared_ptr<ActionState> state;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      state = Start(++counter_, action, group, 0, nullptr);
      if (state->completed) return state->result;  // the interpreter lock was never released
      state->completion = &done;
    }
    bool interrupted;
    {
      MultiThreadingUnlock unlocked;
      Common::WaitHandle handles[] = {interrupt_->Get(), done.Get()};
      interrupted = Common::WaitForAnyInfinite(handles, 2) != 1;
      if (interrupted) {
        // Cancel outside the map lock, then wait for the job with the interpreter lock still
        // released, so other Python threads run while it stops.
        std::shared_ptr<Async::Job> job;
        {
          Common::CriticalSection::ScopedLock hold(&lock_);
          job = state->job;
        }
        if (job != nullptr) job->Cancel();
        done.Wait();
      }
    }
    Common::CriticalSection::ScopedLock hold(&lock_);
    state->completion = nullptr;
    return state->result;
  }

  void Launch(uint64_t id, std::shared_ptr<Async::Action> action, const Common::GuidTemplate& group,
              uint64_t messenger_id) override {
    Common::CriticalSection::ScopedLock hold(&lock_);
    if (actions_.count(id) != 0)
      throw Common::Error::CreateWithText(
          VELRUN_TAG(3), kErrorActionStarted,
          Core::FormatTokens(Common::CatalogueText(Msg::PyActionAlreadyStarted), Common::DecimalText(id)));
    Async::Action& ref = *action;
    Start(id, ref, group, messenger_id, std::move(action));
  }

  bool Cancel(uint64_t id) override {
    std::shared_ptr<Async::Job> job;
    bool running;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      auto found = actions_.find(id);
      if (found == actions_.end()) return false;
      running = !found->second.state->completed;
      job = found->second.state->job;
    }
    if (job != nullptr) job->Cancel();  // never under the map lock
    return running;
  }

  void CancelByGuid(const Common::GuidTemplate& group, const Common::Error& reason) override {
    std::vector<std::shared_ptr<Async::Job>> jobs;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      for (auto& [id, entry] : actions_) {
        if (entry.group != group) continue;
        if (entry.state->cancel_reason.GetCode() == 0) entry.state->cancel_reason = reason;
        if (entry.state->job != nullptr) jobs.push_back(entry.state->job);
      }
    }
    for (auto& job : jobs) job->Cancel();
  }

  void SetMessengerRegistry(MessengerRegistry* registry) override { registry_ = registry; }

  void Shutdown() override {
    TraceInfo(VELRUN_TAG(4), MessageCatalogue::Narrow(Msg::PyTraceExecShuttingDown));
    auto shutdown = [this](Async::ActionHandler& handler) { return pool_.Shutdown(handler, true); };
    CallAction<decltype(shutdown)> action(shutdown);
    Common::Error result;
    {
      // Running actions complete on other threads; Python threads may go on meanwhile.
      MultiThreadingUnlockIfHeld unlocked;
      result = Async::ExecuteSync(action);
    }
    if (result.GetCode() == 0)
      TraceInfo(VELRUN_TAG(5), MessageCatalogue::Narrow(Msg::PyTraceExecShutDown));
    else
      TraceError(VELRUN_TAG(6), MessageCatalogue::Narrow(Msg::PyTraceExecShutdownFailed), result);
  }

  // Completion of the action registered under `id`, on the completing thread.
  void OnCompletion(const Common::Error& error, uint64_t& id) override {
    Common::GuidTemplate group;
    uint64_t messenger_id = 0;
    Common::Error result;
    std::shared_ptr<Async::Action> keep_alive;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      auto found = actions_.find(id);
      if (found == actions_.end()) return;
      ActionEntry& entry = found->second;
      group = entry.group;
      messenger_id = entry.messenger_id;
      ActionState& state = *entry.state;
      state.completed = true;
      state.result = error;
      if (error.GetCode() != 0) {
        if (state.cancel_reason.GetCode() != 0)
          state.result.SetCause(state.cancel_reason);
        else if (interrupt_->TimedWait(0))
          state.result.SetCause(Common::Error::CreateWithText(
              VELRUN_TAG(7), kErrorInterrupted, MessageCatalogue::Wide(Msg::PyLocalPeerShutdown)));
      }
      if (state.completion != nullptr) state.completion->Set();
      result = state.result;
      keep_alive = std::move(entry.keep_alive);
      actions_.erase(found);
    }
    if (registry_ != nullptr && messenger_id != 0)
      registry_->Deliver(messenger_id, MakeAsyncCompletionMessage(id, group, result));
  }

 private:
  // With the lock held: registers the state, starts the action (it may complete inside).
  std::shared_ptr<ActionState> Start(uint64_t id, Async::Action& action, const Common::GuidTemplate& group,
                                     uint64_t messenger_id, std::shared_ptr<Async::Action> keep_alive) {
    auto state = std::make_shared<ActionState>(id);
    actions_.emplace(id, ActionEntry{state, group, messenger_id, std::move(keep_alive)});
    std::shared_ptr<Async::Job> job = pool_.Execute(action, id, *this);
    if (!state->completed) state->job = std::move(job);
    return state;
  }

  // Releases the interpreter lock only when this thread holds it (shutdown may run without it).
  class MultiThreadingUnlockIfHeld {
   public:
    MultiThreadingUnlockIfHeld() : state_(PyGILState_Check() ? PyEval_SaveThread() : nullptr) {}
    ~MultiThreadingUnlockIfHeld() {
      if (state_ != nullptr) PyEval_RestoreThread(state_);
    }

   private:
    PyThreadState* state_;
  };

  std::shared_ptr<Common::Event> interrupt_;
  MessengerRegistry* registry_ = nullptr;
  Common::CriticalSection lock_;
  Async::CommonDescriptiveEntity description_;
  Async::JobRegistry<uint64_t> pool_;
  std::map<uint64_t, ActionEntry> actions_;
  uint64_t counter_ = 0;
};

}  // namespace

std::unique_ptr<ExecutionSystem> CreateExecutionSystem(std::shared_ptr<Common::Event> interrupt) {
  return std::make_unique<AsyncExecutionSystem>(std::move(interrupt));
}

}  // namespace PyBind
