#include "dml/server/message_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/trace.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/message_dispatcher.cpp");

enum class CommandKind { kAdd, kRemove, kDeliver };

// How long the thread, out of commands, watches for new ones before it sleeps. Commits that follow
// each other closely then find it awake and post without a wake-up (a system call on the
// committing thread).
constexpr std::chrono::microseconds kWatchBeforeRest(50);

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

struct Command {
  Message message;
  MessageConsumerPtr consumer;
  uint32_t id = 0;
  CommandKind kind = CommandKind::kDeliver;
};

struct Registration {
  uint32_t id;
  MessageConsumerPtr consumer;
};

}  // namespace

// Shared by the dispatcher and its thread, so that a thread whose dispatcher was destroyed by one of
// its own deliveries ends without touching freed memory.
struct MessageDispatcher::State {
  std::mutex lock;
  // Signalled after the lock is let go, so the woken thread does not block on it at once.
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  bool resting = false;               // the thread waits for commands; guarded by lock
  // Set with a command appended (under lock), cleared when the thread takes them: read while it
  // watches without the lock.
  std::atomic<bool> posted{false};
  std::vector<Command> pending;       // guarded by lock
  uint32_t last_id = 0;               // guarded by lock
  // The id of each registered consumer object, and back; guarded by lock.
  std::unordered_map<const void*, uint32_t> ids;
  std::unordered_map<uint32_t, const void*> objects;
  std::atomic<bool> registered{false};  // !ids.empty(), changed under lock
  // The thread's own; `consumers` is also changed under lock by a registering caller while the
  // thread rests (CanChangeInPlace).
  std::vector<Command> working;
  std::vector<Registration> consumers;
  std::atomic<uint64_t> failures{0};

  void Post(Command&& command) {
    bool signal;
    {
      std::lock_guard<std::mutex> scoped(lock);
      signal = Append(std::move(command));
    }
    if (signal) wake.notify_one();
  }

  // With the lock held; true when the thread rests and must be woken (after the lock is let go). A
  // busy thread looks at the queue again before it rests. A message posted while no consumer is
  // registered reaches nobody (each one registered later hears only of later posts): it is dropped,
  // and the thread sleeps on.
  bool Append(Command&& command) {
    if (command.kind == CommandKind::kDeliver && ids.empty()) return false;
    pending.push_back(std::move(command));
    posted.store(true, std::memory_order_release);
    return resting;
  }

  // With the lock held: true when a registration change may be made here, by the caller, instead of
  // as a command: the thread rests with nothing queued, so every message posted before has been
  // delivered and the thread reads the registrations only after it takes the lock again. A
  // registration change alone then wakes nobody (a select adds and removes a consumer per report).
  bool CanChangeInPlace() const { return resting && pending.empty() && !stopping.load(std::memory_order_acquire); }

  // Without the lock: a registration made before the post (ordered before it by the caller) is
  // seen; one racing with it may go either way, as it would with the lock. Append checks again.
  bool HasConsumers() const { return registered.load(std::memory_order_acquire); }

  // After `stopping` was set: the thread either sees the flag before it rests, or is resting when
  // the signal comes.
  void WakeToStop() {
    { std::lock_guard<std::mutex> scoped(lock); }
    wake.notify_all();
  }

  // Until commands are posted, stopping is asked or the watch time ends.
  void Watch() {
    const auto end = std::chrono::steady_clock::now() + kWatchBeforeRest;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (posted.load(std::memory_order_acquire) || stopping.load(std::memory_order_acquire)) return;
        Relax();
      }
      if (std::chrono::steady_clock::now() >= end) return;
    }
  }

  // Waits for commands and swaps them in; false once stopping. While it watches before resting,
  // posts find it awake and wake nobody.
  bool TakePending() {
    if (!posted.load(std::memory_order_acquire)) Watch();
    std::unique_lock<std::mutex> scoped(lock);
    resting = true;
    wake.wait(scoped, [this] { return stopping.load(std::memory_order_acquire) || !pending.empty(); });
    resting = false;
    if (stopping.load(std::memory_order_acquire)) return false;
    pending.swap(working);
    posted.store(false, std::memory_order_relaxed);
    return true;
  }

  void Deliver(const Message& message) {
    for (size_t i = 0; i < consumers.size(); ++i) {
      if (stopping.load(std::memory_order_acquire)) return;
      try {
        consumers[i].consumer->Consume(message);
      } catch (...) {
        failures.fetch_add(1, std::memory_order_relaxed);
        Common::Error error = MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlNotificationConsumerError);
        Common::TraceError(4, error.SetCause(CaughtError()));
      }
    }
  }

  void Execute(Command& command) {
    switch (command.kind) {
      case CommandKind::kAdd:
        consumers.push_back(Registration{command.id, std::move(command.consumer)});
        break;
      case CommandKind::kRemove:
        consumers.erase(std::remove_if(consumers.begin(), consumers.end(),
                                       [&](const Registration& r) { return r.id == command.id; }),
                        consumers.end());
        break;
      case CommandKind::kDeliver:
        Deliver(command.message);
        break;
    }
  }

  void ProcessPending() {
    while (TakePending()) {
      for (Command& command : working) {
        if (stopping.load(std::memory_order_acquire)) break;
        Execute(command);
      }
      working.clear();
    }
  }
};

namespace {
thread_local MessageDispatcher::State* t_running = nullptr;
}  // namespace

MessageDispatcher::MessageDispatcher() : state_(std::make_shared<State>()) {
  auto* argument = new std::shared_ptr<State>(state_);
  try {
    thread_ = std::make_unique<Common::Thread>(&MessageDispatcher::ThreadLoop, argument);
  } catch (...) {
    delete argument;
    throw;
  }
}

MessageDispatcher::~MessageDispatcher() { Stop(); }

int32_t MessageDispatcher::ThreadLoop(void* argument) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(argument));
  delete static_cast<std::shared_ptr<State>*>(argument);
  t_running = state.get();
  state->ProcessPending();
  t_running = nullptr;
  // Stopped from its own thread: nobody waits for this thread, which lets go of what is left.
  state->working.clear();
  return 0;
}

bool MessageDispatcher::Consume(const Message& message) {
  Command command;
  command.message = message;
  command.kind = CommandKind::kDeliver;
  // The post may be the last touch: its delivery can destroy this dispatcher before the signal is
  // sent, so the signal goes through a reference of its own.
  const std::shared_ptr<State> state = state_;
  state->Post(std::move(command));
  return false;
}

void MessageDispatcher::PostAll(Async::SyncObjectReader<Message>& messages) {
  // Appends straight to the queue, under the lock: the reader only hands over what it recorded.
  class Appender final : public Async::ObjectConsumer<Message> {
   public:
    explicit Appender(State& state) : state_(state) {}
    bool Consume(const Message& message) override {
      Command command;
      command.message = message;
      command.kind = CommandKind::kDeliver;
      signal = state_.Append(std::move(command)) || signal;
      return false;
    }
    bool signal = false;

   private:
    State& state_;
  };
  const std::shared_ptr<State> state = state_;  // as in Consume
  if (!state->HasConsumers()) return;
  Appender appender(*state);
  {
    std::lock_guard<std::mutex> scoped(state->lock);
    messages.Read(appender);
  }
  if (appender.signal) state->wake.notify_one();
}

uint32_t MessageDispatcher::AddConsumer(const MessageConsumerPtr& consumer) {
  Command command;
  command.consumer = consumer;
  command.kind = CommandKind::kAdd;
  const std::shared_ptr<State> state = state_;  // as in Consume
  bool signal;
  uint32_t id;
  {
    std::lock_guard<std::mutex> scoped(state->lock);
    auto found = state->ids.find(consumer.get());
    if (found != state->ids.end()) {
      command.id = found->second;
    } else {
      do {
        command.id = ++state->last_id;
      } while (command.id == 0 || state->objects.count(command.id) != 0);
      state->ids.emplace(consumer.get(), command.id);
      state->registered.store(true, std::memory_order_release);
      state->objects.emplace(command.id, consumer.get());
    }
    id = command.id;
    if (state->CanChangeInPlace()) {
      state->consumers.push_back(Registration{id, consumer});
      return id;
    }
    signal = state->Append(std::move(command));
  }
  if (signal) state->wake.notify_one();
  return id;
}

void MessageDispatcher::RemoveConsumer(uint32_t id) {
  Command command;
  command.id = id;
  command.kind = CommandKind::kRemove;
  const std::shared_ptr<State> state = state_;  // as in Consume
  // Consumers removed in place are let go after the lock, outside the dispatcher's lock.
  std::vector<Registration> removed;
  bool signal;
  {
    std::lock_guard<std::mutex> scoped(state->lock);
    auto found = state->objects.find(id);
    if (found != state->objects.end()) {
      state->ids.erase(found->second);
      state->registered.store(!state->ids.empty(), std::memory_order_release);
      state->objects.erase(found);
    }
    if (state->CanChangeInPlace()) {
      std::vector<Registration>& consumers = state->consumers;
      const auto kept = std::stable_partition(consumers.begin(), consumers.end(),
                                              [&](const Registration& r) { return r.id != id; });
      std::move(kept, consumers.end(), std::back_inserter(removed));
      consumers.erase(kept, consumers.end());
      return;
    }
    signal = state->Append(std::move(command));
  }
  if (signal) state->wake.notify_one();
}

void MessageDispatcher::Stop() {
  if (state_->stopping.exchange(true, std::memory_order_acq_rel)) return;
  state_->WakeToStop();
  if (t_running == state_.get()) return;
  thread_->Wait();
  std::vector<Command> discarded;
  {
    std::lock_guard<std::mutex> scoped(state_->lock);
    discarded.swap(state_->pending);
  }
  state_->working.clear();
  state_->consumers.clear();
}

uint64_t MessageDispatcher::GetConsumerFailures() const { return state_->failures.load(std::memory_order_relaxed); }

}  // namespace Dml
