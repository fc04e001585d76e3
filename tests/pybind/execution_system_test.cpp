#include "pybind/runtime/execution_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "async/action.h"
#include "async/errors.h"
#include "async/start_cancellation.h"
#include "binding/started_conversation.h"
#include "common/text.h"
#include "python_env.h"
#include "support/recording_conversation.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/pybind/execution_system_test.cpp");

using namespace std::chrono_literals;

class NoJob final : public Async::BaseJob {
 public:
  void Cancel() override {}
};

// Completes on a thread of its own; its destructor notes whether the interpreter lock was held.
class RecordingAction final : public Async::Action {
 public:
  explicit RecordingAction(std::atomic<int>& released_with_lock) : released_with_lock_(released_with_lock) {}
  ~RecordingAction() override { released_with_lock_ = PyGILState_Check() ? 1 : 0; }

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    std::thread([&handler] {
      std::this_thread::sleep_for(10ms);
      handler.OnCompletion(Common::Error());
    }).detach();
    return std::make_shared<NoJob>();
  }

 private:
  std::atomic<int>& released_with_lock_;
};

TEST(ExecutionSystemTest, LaunchedActionsAreLetGoWithTheInterpreterLock) {
  test::EnsureInterpreter();  // this thread holds the lock
  std::shared_ptr<ExecutionSystem> system = CreateExecutionSystem(std::make_shared<Common::Event>(true, false));
  std::atomic<int> released_with_lock{-1};
  const uint64_t id = system->NewJobId();
  system->Launch(id, std::make_shared<RecordingAction>(released_with_lock), Common::GuidTemplate(), 0);
  for (int i = 0; i < 500 && system->Cancel(id); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(system->Cancel(id)) << "the action did not complete";
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(released_with_lock, -1);  // not on the completing thread
  system->NewJobId();                 // a call with the lock lets it go
  EXPECT_EQ(released_with_lock, 1);
  system->Shutdown();  // as the runtime does: the completing thread may still be leaving the pool
}

// Notes the thread and the interpreter lock of its start, then completes with `code`: inside the
// start, or from a thread of its own (cancel makes it complete at once with 0xF90002).
class CallingThreadAction final : public Async::Action {
 public:
  CallingThreadAction(uint32_t code, bool later) : code_(code), later_(later) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    thread = std::this_thread::get_id();
    started_with_lock = PyGILState_Check() != 0;
    const Common::Error result = code_ == 0 ? Common::Error() : Common::Error::Create(VELRUN_TAG(1), code_);
    if (!later_) {
      handler.OnCompletion(result);
      return nullptr;
    }
    completer = std::thread([&handler, result] {
      std::this_thread::sleep_for(20ms);
      handler.OnCompletion(result);
    });
    return std::make_shared<NoJob>();
  }

  std::thread::id thread;
  bool started_with_lock = true;
  std::thread completer;

 private:
  const uint32_t code_;
  const bool later_;
};

TEST(ExecutionSystemTest, ActionsPlacedOnTheCallingThreadStartThereWithoutTheLock) {
  test::EnsureInterpreter();  // this thread holds the lock
  std::shared_ptr<ExecutionSystem> system = CreateExecutionSystem(std::make_shared<Common::Event>(true, false));
  struct Case {
    uint32_t code;
    bool later;
  };
  for (const Case& c : {Case{0, false}, Case{0xFC0020, false}, Case{0, true}, Case{0xFC0020, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << (c.later ? " later" : " inside"));
    CallingThreadAction action(c.code, c.later);
    const Common::Error result =
        system->ExecuteAndWait(action, Common::GuidTemplate(), ExecutionSystem::Placement::kCallingThread);
    if (action.completer.joinable()) action.completer.join();
    EXPECT_EQ(result.GetCode(), c.code);
    EXPECT_EQ(action.thread, std::this_thread::get_id());
    EXPECT_FALSE(action.started_with_lock);
    EXPECT_TRUE(PyGILState_Check());  // held again
  }
  system->Shutdown();
}

// Runs whole inside its start, as a local query does, asking between steps whether to stop; gives
// up (0xFC0021) after ten seconds. Notes when the start began.
class StepsUntilCancelled final : public Async::Action {
 public:
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    started = true;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!Async::IsStartCancelled()) {
      if (std::chrono::steady_clock::now() > end) {
        handler.OnCompletion(Common::Error::Create(VELRUN_TAG(2), 0xFC0021));
        return nullptr;
      }
      std::this_thread::sleep_for(1ms);
    }
    handler.OnCompletion(Async::MakeCancelledError(VELRUN_TAG(3)));
    return nullptr;
  }

  std::atomic<bool> started{false};
};

// A cancel by id or by group, and the runtime's interrupt event, reach work that runs inside a start
// on the calling thread; a cancel by group carries its reason, the interrupt 0x01FA0014.
TEST(ExecutionSystemTest, ACancelReachesWorkInsideAStartOnTheCallingThread) {
  test::EnsureInterpreter();
  auto interrupt = std::make_shared<Common::Event>(true, false);
  std::shared_ptr<ExecutionSystem> system = CreateExecutionSystem(interrupt);
  Common::GuidTemplate group;
  group.data1 = 7;
  const Common::Error reason = Common::Error::Create(VELRUN_TAG(4), 0xFC0022);
  enum class How { kById, kByGroup, kInterrupt };
  for (How how : {How::kById, How::kByGroup, How::kInterrupt}) {
    SCOPED_TRACE(static_cast<int>(how));
    interrupt->Reset();
    StepsUntilCancelled action;
    std::thread canceller([&] {
      while (!action.started) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
      // The id the start runs under is the one the system handed out last, plus one.
      if (how == How::kById) {
        const uint64_t next = system->NewJobId();
        for (uint64_t id = next; id > 0 && !system->Cancel(id); --id) {}
      } else if (how == How::kByGroup) {
        system->CancelByGuid(group, reason);
      } else {
        interrupt->Set();
      }
    });
    const Common::Error result =
        system->ExecuteAndWait(action, group, ExecutionSystem::Placement::kCallingThread);
    canceller.join();
    EXPECT_EQ(result.GetCode(), Async::kErrorCancelled) << Common::ToUtf8(result.GetText());
    EXPECT_EQ(result.HasCode(0xFC0022), how == How::kByGroup);
    EXPECT_EQ(result.HasCode(0x01FA0014), how == How::kInterrupt);
  }
  interrupt->Reset();
  system->Shutdown();
}

// An action whose job fails, once cancelled, with a chain: a job's description over its cancellation.
class FailsWithAChainOnCancel final : public Async::Action {
 public:
  class Job final : public Async::BaseJob {
   public:
    explicit Job(Async::ActionHandler& handler) : handler_(handler) {}
    void Cancel() override {
      Common::Error failure = Common::Error::Create(VELRUN_TAG(20), Async::kErrorJobFailed);
      failure.SetCause(Common::Error::Create(VELRUN_TAG(21), Async::kErrorCancelled));
      handler_.OnCompletion(failure);
    }

   private:
    Async::ActionHandler& handler_;
  };
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return std::make_shared<Job>(handler); }
};

// A cancel's reason goes below the failure's whole chain: none of its records is lost.
TEST(ExecutionSystemTest, ACancelReasonGoesBelowTheWholeFailure) {
  test::EnsureInterpreter();
  auto interrupt = std::make_shared<Common::Event>(true, false);
  std::shared_ptr<ExecutionSystem> system = CreateExecutionSystem(interrupt);
  Common::GuidTemplate group;
  group.data1 = 9;
  const Common::Error reason = Common::Error::Create(VELRUN_TAG(22), 0xFC0022);
  FailsWithAChainOnCancel action;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    system->CancelByGuid(group, reason);
  });
  const Common::Error result = system->ExecuteAndWait(action, group, ExecutionSystem::Placement::kCallingThread);
  canceller.join();
  std::vector<uint32_t> codes;
  for (Common::Error e = result; !e.IsEmpty(); e = e.GetCause()) codes.push_back(e.GetCode());
  EXPECT_EQ(codes, (std::vector<uint32_t>{Async::kErrorJobFailed, Async::kErrorCancelled, 0xFC0022}));
  system->Shutdown();
}

// A conversation whose reply comes when `Arrive` is called: a caller reading it (ReadUntil) then
// runs the reply's completion on its own thread. A reader gives up after ten seconds.
class ReadableConversation final : public velrun_test::RecordingConversation {
 public:
  bool ReadUntil(const std::function<bool()>& done) override {
    std::unique_lock<std::mutex> hold(lock_);
    reader = std::this_thread::get_id();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const uint64_t wakes = wakes_;
      hold.unlock();
      const bool finished = done();
      hold.lock();
      if (finished) return true;
      if (arrival_ != nullptr) {
        std::function<void()> complete = std::move(arrival_);
        arrival_ = nullptr;
        hold.unlock();
        complete();
        hold.lock();
        continue;
      }
      if (!wake_.wait_until(hold, give_up, [&] { return wakes_ != wakes || arrival_ != nullptr; })) {
        gave_up = true;
        return false;
      }
    }
  }
  void WakeCallers() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++wakes_;
    wake_.notify_all();
  }
  void Arrive(std::function<void()> complete) {
    std::lock_guard<std::mutex> hold(lock_);
    arrival_ = std::move(complete);
    wake_.notify_all();
  }

  std::thread::id reader;
  bool gave_up = false;

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  uint64_t wakes_ = 0;
  std::function<void()> arrival_;
};

// Starts a remote job on `conversation` and goes on: its reply comes through the conversation
// (kReply) or its completion from another thread (kElsewhere), unless it is cancelled first (its
// job completes then with 0xF90002 and wakes the conversation's readers, as a remote job does).
class RemoteAction final : public Async::Action {
 public:
  enum class Ending { kReply, kElsewhere, kCancel };
  RemoteAction(std::shared_ptr<ReadableConversation> conversation, Ending ending)
      : conversation_(std::move(conversation)), ending_(ending) {}
  ~RemoteAction() override {
    if (ender_.joinable()) ender_.join();
  }

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    handler_ = &handler;
    Binding::StartedConversationScope::Offer(conversation_);
    if (ending_ == Ending::kReply) {
      ender_ = std::thread([this] {
        std::this_thread::sleep_for(20ms);
        conversation_->Arrive([this] { Complete(Common::Error()); });
      });
    } else if (ending_ == Ending::kElsewhere) {
      ender_ = std::thread([this] {
        std::this_thread::sleep_for(20ms);
        Complete(Common::Error());
      });
    }
    return std::make_shared<Job>(*this);
  }

  std::thread::id completed_on;

 private:
  class Job final : public Async::BaseJob {
   public:
    explicit Job(RemoteAction& action) : action_(action) {}
    void Cancel() override {
      action_.Complete(Async::MakeCancelledError(VELRUN_TAG(5)));
      action_.conversation_->WakeCallers();
    }

   private:
    RemoteAction& action_;
  };

  void Complete(const Common::Error& result) {
    if (done_.exchange(true)) return;
    completed_on = std::this_thread::get_id();
    handler_->OnCompletion(result);
  }

  const std::shared_ptr<ReadableConversation> conversation_;
  const Ending ending_;
  Async::ActionHandler* handler_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread ender_;
};

// A caller that started a remote job on its own thread reads the reply itself: the completion runs
// on its thread. A completion from elsewhere, a cancel, the runtime's interrupt and Ctrl-C end the
// reading at once.
TEST(ExecutionSystemTest, ACallerReadsTheReplyOfTheJobItStarted) {
  test::EnsureInterpreter();
  // Ctrl-C as a script gets it: Python's own handler raises KeyboardInterrupt.
  ASSERT_EQ(PyRun_SimpleString("import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)"), 0);
  auto interrupt = std::make_shared<Common::Event>(true, false);
  std::shared_ptr<ExecutionSystem> system = CreateExecutionSystem(interrupt);
  enum class How { kReply, kElsewhere, kCancel, kInterrupt, kCtrlC };
  for (How how : {How::kReply, How::kElsewhere, How::kCancel, How::kInterrupt, How::kCtrlC}) {
    SCOPED_TRACE(static_cast<int>(how));
    interrupt->Reset();
    auto conversation = std::make_shared<ReadableConversation>();
    RemoteAction action(conversation, how == How::kReply       ? RemoteAction::Ending::kReply
                                      : how == How::kElsewhere ? RemoteAction::Ending::kElsewhere
                                                               : RemoteAction::Ending::kCancel);
    std::thread stopper([&] {
      std::this_thread::sleep_for(20ms);
      if (how == How::kCancel) {
        const uint64_t next = system->NewJobId();
        for (uint64_t id = next; id > 0 && !system->Cancel(id); --id) {}
      } else if (how == How::kInterrupt) {
        // As the runtime's interrupt does: the event, then every reading caller woken.
        interrupt->Set();
        conversation->WakeCallers();
      } else if (how == How::kCtrlC) {
        PyErr_SetInterrupt();
      }
    });
    const Common::Error result =
        system->ExecuteAndWait(action, Common::GuidTemplate(), ExecutionSystem::Placement::kCallingThread);
    stopper.join();
    EXPECT_EQ(conversation->reader, std::this_thread::get_id());
    EXPECT_FALSE(conversation->gave_up);
    switch (how) {
      case How::kReply:
        EXPECT_EQ(result.GetCode(), 0u);
        EXPECT_EQ(action.completed_on, std::this_thread::get_id());
        break;
      case How::kElsewhere:
        EXPECT_EQ(result.GetCode(), 0u);
        break;
      default:
        EXPECT_TRUE(result.HasCode(Async::kErrorCancelled)) << Common::ToUtf8(result.GetText());
        EXPECT_EQ(result.HasCode(0x01FA0014), how != How::kCancel);
        break;
    }
    PyErr_Clear();
  }
  ASSERT_EQ(PyRun_SimpleString("signal.signal(signal.SIGINT, signal.SIG_DFL)"), 0);
  interrupt->Reset();
  system->Shutdown();
}

TEST(ExecutionSystemTest, HolderFailsOnceTheSystemIsDestroyed) {
  test::EnsureInterpreter();
  ExecutionSystemHolder holder(CreateExecutionSystem(std::make_shared<Common::Event>(true, false)));
  const uint64_t first = holder.NewJobId();
  EXPECT_FALSE(holder.Cancel(first));
  holder.Destroy();
  EXPECT_FALSE(holder.Cancel(first));
  try {
    holder.NewJobId();
    FAIL() << "a destroyed system handed out an id";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0x01FA0005u);
  }
}

}  // namespace
}  // namespace PyBind
