#include "pybind/runtime/execution_system.h"

#include <Python.h>

#include <boost/python/errors.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/execution_service.h"
#include "async/semaphore.h"
#include "async/service.h"
#include "async/start_cancellation.h"
#include "binding/started_conversation.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/token_replacer.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/interruption.h"
#include "pybind/runtime/saved_python_error.h"
#include "pybind/runtime/slice_waker.h"
#include "pybind/runtime/waits.h"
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
  bool cancel_requested = false;  // before the job was known
  Common::Error cancel_reason;
  std::shared_ptr<Async::Job> job;
  // The conversation the starting caller reads its reply on, and that caller's thread.
  std::shared_ptr<Communication::Conversation> reading;
  std::thread::id reader;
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

// Runs `inner` on a worker of the execution service, so that work which would complete inside
// Execute never runs on the calling script's thread. `released` is set once the worker has
// returned from the inner Execute (or the work was dropped unstarted): only then may the inner
// action go.
class OffThreadAction final : public Async::Action {
 public:
  OffThreadAction(Async::Action& inner, std::shared_ptr<Common::Event> released)
      : inner_(inner), released_(std::move(released)) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    auto guard = std::shared_ptr<void>(nullptr, [released = released_](void*) { released->Set(); });
    Async::Service* service = Async::Service::Instance();
    if (service == nullptr) return Async::CompleteWithResult(Async::GetServiceStoppingError(), handler);
    Async::Action& inner = inner_;
    return service->GetExecutionService().Schedule(
        Async::ActionAdaptor::Make([&inner, guard](Async::ActionHandler& h) { return inner.Execute(h); }), handler);
  }

 private:
  Async::Action& inner_;
  const std::shared_ptr<Common::Event> released_;
};

// The action's result as the action gave it. The job framework wraps a failure that completes
// inside the start into a record of this system's description (0xF90004) and hands a later one on
// as it came; scripts see both alike.
Common::Error Undecorated(const Common::Error& result) {
  if (result.GetCode() == Async::kErrorJobFailed && result.GetLineTag() == kDescriptionId) return result.GetCause();
  return result;
}

class AsyncExecutionSystem final : public ExecutionSystem,
                                   public Async::JobRegistry<uint64_t>::CompletionHandler,
                                   public std::enable_shared_from_this<AsyncExecutionSystem> {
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
    ReleaseCompletedActions();
    TraceInfo(VELRUN_TAG(2), MessageCatalogue::Narrow(Msg::PyTraceExecDestroyed));
  }

  uint64_t NewJobId() override {
    ReleaseCompletedActions();
    Common::CriticalSection::ScopedLock hold(&lock_);
    return ++counter_;
  }

  Common::Error ExecuteAndWait(Async::Action& action, const Common::GuidTemplate& group,
                               Placement placement) override {
    ReleaseCompletedActions();
    Common::Event done;
    std::shared_ptr<ActionState> state;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      state = Register(++counter_, group, 0, nullptr);
    }
    if (placement == Placement::kCallingThread) {
      // Work that runs whole inside the start (a local query) asks between its steps whether to stop:
      // a cancel reaches its job, and the watch turns Ctrl-C and the interrupt event into one.
      StartWatch watch(*this, state);
      {
        MultiThreadingUnlockIfHeld unlocked;
        std::shared_ptr<Communication::Conversation> conversation;
        {
          Binding::StartedConversationScope started;
          Async::StartPoll poll(&StartWatch::Poll, &watch);
          Start(state, action);
          conversation = started.Take();
        }
        if (conversation != nullptr) ReadReply(state, std::move(conversation), watch);
      }
      Common::Error result;
      {
        // Completed inside the call: no thread was woken for it. Otherwise the completing thread
        // sets the event, which is known to it before the lock is let go.
        Common::CriticalSection::ScopedLock hold(&lock_);
        if (state->completed) {
          result = state->result;
        } else {
          done.Create(true, false);
          state->completion = &done;
        }
      }
      if (done.IsValid() || watch.signal.IsSet()) {
        if (!done.IsValid()) done.Create(true, true);
        return WaitForCompletion(*state, done, nullptr, &watch.signal);
      }
      CheckLastSignals(watch.signal);
      return Answer(result, watch.signal);
    }
    done.Create(true, false);
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      state->completion = &done;
    }
    auto released = std::make_shared<Common::Event>(true, false);
    OffThreadAction off(action, released);
    Start(state, off);
    return WaitForCompletion(*state, done, released.get());
  }

  void Launch(uint64_t id, std::shared_ptr<Async::Action> action, const Common::GuidTemplate& group,
              uint64_t messenger_id) override {
    ReleaseCompletedActions();
    Async::Action& ref = *action;
    std::shared_ptr<ActionState> state;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      if (actions_.count(id) != 0)
        throw Common::Error::CreateWithText(
            VELRUN_TAG(3), kErrorActionStarted,
            Core::FormatTokens(Common::CatalogueText(Msg::PyActionAlreadyStarted), Common::DecimalText(id)));
      state = Register(id, group, messenger_id, std::move(action));
    }
    MultiThreadingUnlockIfHeld unlocked;  // other Python threads run while it starts
    Start(state, ref);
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
      if (job == nullptr) found->second.state->cancel_requested = true;  // Start cancels it
    }
    if (job != nullptr) {
      MultiThreadingUnlockIfHeld unlocked;  // never under the map lock; other Python threads run
      job->Cancel();
    }
    return running;
  }

  void CancelByGuid(const Common::GuidTemplate& group, const Common::Error& reason) override {
    std::vector<std::shared_ptr<Async::Job>> jobs;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      for (auto& [id, entry] : actions_) {
        if (entry.group != group) continue;
        if (entry.state->cancel_reason.GetCode() == 0) entry.state->cancel_reason = reason;
        if (entry.state->job != nullptr) {
          jobs.push_back(entry.state->job);
        } else {
          entry.state->cancel_requested = true;
        }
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
    ReleaseCompletedActions();
    if (result.GetCode() == 0)
      TraceInfo(VELRUN_TAG(5), MessageCatalogue::Narrow(Msg::PyTraceExecShutDown));
    else
      TraceError(VELRUN_TAG(6), MessageCatalogue::Narrow(Msg::PyTraceExecShutdownFailed), result);
  }

  // Completion of the action registered under `id`, on the completing thread.
  void OnCompletion(const Common::Error& error, uint64_t& id) override {
    std::shared_ptr<Communication::Conversation> reading;
    Common::GuidTemplate group;
    uint64_t messenger_id = 0;
    Common::Error result;
    bool schedule = false;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      auto found = actions_.find(id);
      if (found == actions_.end()) return;
      ActionEntry& entry = found->second;
      group = entry.group;
      messenger_id = entry.messenger_id;
      ActionState& state = *entry.state;
      state.completed = true;
      // A caller reading another conversation than the one this completion came on stops.
      if (state.reading != nullptr && state.reader != std::this_thread::get_id()) reading = state.reading;
      state.result = Undecorated(error);
      if (error.GetCode() != 0) {
        // Below the whole chain: the failure's own causes stay.
        if (state.cancel_reason.GetCode() != 0)
          state.result = WithCauseBelow(state.result, state.cancel_reason);
        else if (interrupt_->TimedWait(0))
          state.result = WithCauseBelow(state.result, MakeInterruptedError(VELRUN_TAG(7)));
      }
      if (state.completion != nullptr) state.completion->Set();
      result = state.result;
      if (entry.keep_alive != nullptr) {
        // An action launched for Python may hold Python objects: it goes on a thread that holds
        // the interpreter lock (the next call of this system, or a pending call of the interpreter).
        schedule = completed_.empty();
        completed_.push_back(std::move(entry.keep_alive));
      }
      actions_.erase(found);
    }
    if (reading != nullptr) reading->WakeCallers();
    if (schedule) ScheduleRelease();
    if (registry_ != nullptr && messenger_id != 0)
      registry_->Deliver(messenger_id, MakeAsyncCompletionMessage(id, group, result));
  }

 private:
  // Watches a start on the calling thread (Async::StartPoll): every slice, the interrupt event and,
  // on the main thread, Python's signal handlers, which may raise (Ctrl-C) into `signal`.
  class StartWatch {
   public:
    StartWatch(AsyncExecutionSystem& system, const std::shared_ptr<ActionState>& state)
        : system_(system), state_(*state), main_(OnMainThread()), next_(Clock::now() + kSlice) {}

    static bool Poll(void* context) { return static_cast<StartWatch*>(context)->Check(); }

    // For a caller reading its reply: the interrupt event at every call, the signal handlers once
    // a slice.
    bool CheckReading() {
      if (stopped_) return true;
      const Clock::time_point now = Clock::now();
      const bool slice = now >= next_;
      if (slice) next_ = now + kSlice;
      if (!system_.interrupt_->TimedWait(0) && !(slice && main_ && SignalRaised())) return false;
      return Stop();
    }

    bool Main() const { return main_; }

    SavedPythonError signal;

   private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSlice{50};

    bool Check() {
      if (stopped_) return true;
      const Clock::time_point now = Clock::now();
      if (now < next_) return false;
      next_ = now + kSlice;
      if (!system_.interrupt_->TimedWait(0) && !(main_ && SignalRaised())) return false;
      return Stop();
    }

    // Cancels the job (Ctrl-C becomes its cancel reason) and answers true from then on.
    bool Stop() {
      stopped_ = true;
      std::shared_ptr<Async::Job> job;
      {
        Common::CriticalSection::ScopedLock hold(&system_.lock_);
        if (keyboard_ && state_.cancel_reason.GetCode() == 0)
          state_.cancel_reason = MakeInterruptedError(VELRUN_TAG(14));
        job = state_.job;
      }
      if (job != nullptr) job->Cancel();
      return true;
    }

    // Runs the handlers of signals that came (the interpreter lock is taken for it).
    bool SignalRaised() {
      InterpreterLock lock;
      if (!lock.Acquired() || RunSignalHandlers() == 0) return false;
      signal.Fetch();
      keyboard_ = signal.IsKeyboardInterrupt();
      return true;
    }

    AsyncExecutionSystem& system_;
    ActionState& state_;
    const bool main_;
    Clock::time_point next_;
    bool stopped_ = false;
    bool keyboard_ = false;
  };

  // The action went on after its start with a job whose reply comes on `conversation`: the caller
  // reads it itself (callbacks then run on its thread) until the action completed, the interrupt
  // event is set or, on the main thread, a signal handler raised; the watch then cancels the job.
  // Without the interpreter lock.
  void ReadReply(const std::shared_ptr<ActionState>& state, std::shared_ptr<Communication::Conversation> conversation,
                 StartWatch& watch) {
    // The main thread is woken every slice to run the signal handlers.
    std::optional<SliceWaker> waker;
    if (watch.Main()) {
      waker.emplace(*conversation);
      if (!waker->Active()) return;
    }
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      if (state->completed) return;
      state->reading = conversation;
      state->reader = std::this_thread::get_id();
    }
    conversation->ReadUntil([&] {
      {
        Common::CriticalSection::ScopedLock hold(&lock_);
        if (state->completed) return true;
      }
      return watch.CheckReading();
    });
    Common::CriticalSection::ScopedLock hold(&lock_);
    state->reading.reset();
  }

  // Waits for the started action with the interpreter lock released; an interrupt or Ctrl-C
  // cancels it and waits for its end. `released` (may be null) is set once the thread that ran the
  // action's Execute has left it. `caught`: what a signal handler raised during the start (the
  // action is cancelled then, without a wait for anything else).
  Common::Error WaitForCompletion(ActionState& state, Common::Event& done, Common::Event* released,
                                  SavedPythonError* caught = nullptr) {
    SavedPythonError own;
    SavedPythonError& signal = caught != nullptr ? *caught : own;
    int index = -1;
    if (!signal.IsSet()) {
      try {
        Common::WaitHandle handles[] = {interrupt_->Get(), done.Get()};
        index = WaitForAnyReleased(handles, 2, Common::kInfinite);
      } catch (const boost::python::error_already_set&) {
        // A signal handler raised (Ctrl-C): the action is cancelled as by the interrupt event.
        signal.Fetch();
        if (signal.IsKeyboardInterrupt()) {
          Common::CriticalSection::ScopedLock hold(&lock_);
          if (state.cancel_reason.GetCode() == 0) state.cancel_reason = MakeInterruptedError(VELRUN_TAG(8));
        }
      }
    }
    if (index != 1) {
      // Cancel outside the map lock and the interpreter lock (a remote request's cancel may wait
      // for its peer), then wait for the job: other Python threads run while it stops.
      std::shared_ptr<Async::Job> job;
      {
        Common::CriticalSection::ScopedLock hold(&lock_);
        job = state.job;
      }
      MultiThreadingUnlock unlocked;
      if (job != nullptr) job->Cancel();
      done.Wait();
    }
    if (released != nullptr) {
      // The worker may still be on its way out of the action's Execute.
      MultiThreadingUnlockIfHeld unlocked;
      released->Wait();
    }
    Common::Error result;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      state.completion = nullptr;
      result = state.result;
    }
    CheckLastSignals(signal);
    return Answer(result, signal);
  }

  // The call's last step: a signal that came before it, even once the action had completed, is the
  // call's to answer (the handlers run on the main thread only).
  static void CheckLastSignals(SavedPythonError& signal) {
    if (signal.IsSet()) return;
    try {
      CheckSignals();
    } catch (const boost::python::error_already_set&) {
      signal.Fetch();
    }
  }

  // What the call gives for the action's `result`: the result itself without a signal; after
  // Ctrl-C the interrupted call's error (the KeyboardInterrupt goes with `signal`); what another
  // handler raised, raised.
  static Common::Error Answer(const Common::Error& result, SavedPythonError& signal) {
    if (!signal.IsSet()) return result;
    if (!signal.IsKeyboardInterrupt()) signal.Raise();
    return InterruptedCallError(VELRUN_TAG(13), result);
  }

  // With the lock held.
  std::shared_ptr<ActionState> Register(uint64_t id, const Common::GuidTemplate& group, uint64_t messenger_id,
                                        std::shared_ptr<Async::Action> keep_alive) {
    auto state = std::make_shared<ActionState>(id);
    actions_.emplace(id, ActionEntry{state, group, messenger_id, std::move(keep_alive)});
    return state;
  }

  // Without the lock: starts the registered action (it may complete inside). A cancel that came
  // before the job was known reaches it here.
  // The job is known before the start, so that a cancel reaches work that runs inside it.
  void Start(const std::shared_ptr<ActionState>& state, Async::Action& action) {
    std::shared_ptr<Async::Job> job = pool_.Prepare(state->id, *this);
    bool cancel;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      state->job = job;
      cancel = state->cancel_requested;
    }
    if (cancel) job->Cancel();
    pool_.Execute(action, job);
  }

  // Lets go of the launched actions that have completed; with the interpreter lock, or without
  // one while the interpreter is alive (the lock is taken then).
  void ReleaseCompletedActions() {
    std::vector<std::shared_ptr<Async::Action>> released;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      released.swap(completed_);
    }
    if (released.empty() || PyGILState_Check()) return;  // `released` goes here, under the lock
    InterpreterLock lock;
    if (lock.Acquired()) {
      released.clear();
      return;
    }
    // The interpreter is finalizing: the actions are left to the end of the process.
    for (auto& action : released) new std::shared_ptr<Async::Action>(std::move(action));
  }

  // Asks the interpreter to release the completed actions soon, on its main thread.
  void ScheduleRelease() {
    if (!InterpreterIsAlive()) return;
    auto* target = new std::weak_ptr<AsyncExecutionSystem>(weak_from_this());
    if (Py_AddPendingCall(&ReleaseFromPendingCall, target) != 0) delete target;  // the next call releases them
  }

  static int ReleaseFromPendingCall(void* argument) {
    using Target = std::weak_ptr<AsyncExecutionSystem>;
    std::unique_ptr<Target> target(static_cast<Target*>(argument));
    if (std::shared_ptr<AsyncExecutionSystem> system = target->lock()) system->ReleaseCompletedActions();
    return 0;
  }

  std::shared_ptr<Common::Event> interrupt_;
  MessengerRegistry* registry_ = nullptr;
  Common::CriticalSection lock_;
  Async::CommonDescriptiveEntity description_;
  Async::JobRegistry<uint64_t> pool_;
  std::map<uint64_t, ActionEntry> actions_;
  std::vector<std::shared_ptr<Async::Action>> completed_;  // launched actions waiting to be let go
  uint64_t counter_ = 0;
};

}  // namespace

std::shared_ptr<ExecutionSystem> CreateExecutionSystem(std::shared_ptr<Common::Event> interrupt) {
  return std::make_shared<AsyncExecutionSystem>(std::move(interrupt));
}

std::shared_ptr<ExecutionSystem> ExecutionSystemHolder::Find() const { return std::atomic_load(&system_); }

std::shared_ptr<ExecutionSystem> ExecutionSystemHolder::Get(Common::LineTag tag) const {
  std::shared_ptr<ExecutionSystem> system = Find();
  if (system == nullptr)
    throw Common::Error::CreateWithText(tag, kErrorDisposed, MessageCatalogue::Wide(Msg::PyDisposedObject));
  return system;
}

Common::Error ExecutionSystemHolder::ExecuteAndWait(Async::Action& action, const Common::GuidTemplate& group,
                                                    Placement placement) {
  return Get(VELRUN_TAG(9))->ExecuteAndWait(action, group, placement);
}

void ExecutionSystemHolder::Launch(uint64_t id, std::shared_ptr<Async::Action> action,
                                   const Common::GuidTemplate& group, uint64_t messenger_id) {
  Get(VELRUN_TAG(10))->Launch(id, std::move(action), group, messenger_id);
}

uint64_t ExecutionSystemHolder::NewJobId() { return Get(VELRUN_TAG(11))->NewJobId(); }

bool ExecutionSystemHolder::Cancel(uint64_t id) {
  std::shared_ptr<ExecutionSystem> system = Find();
  return system != nullptr && system->Cancel(id);
}

void ExecutionSystemHolder::CancelByGuid(const Common::GuidTemplate& group, const Common::Error& reason) {
  if (std::shared_ptr<ExecutionSystem> system = Find()) system->CancelByGuid(group, reason);
}

void ExecutionSystemHolder::SetMessengerRegistry(MessengerRegistry* registry) {
  Get(VELRUN_TAG(12))->SetMessengerRegistry(registry);
}

void ExecutionSystemHolder::Shutdown() {
  if (std::shared_ptr<ExecutionSystem> system = Find()) system->Shutdown();
}

void ExecutionSystemHolder::Destroy() { std::atomic_store(&system_, std::shared_ptr<ExecutionSystem>()); }

}  // namespace PyBind
