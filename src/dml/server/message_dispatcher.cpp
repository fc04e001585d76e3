#include "dml/server/message_dispatcher.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/sync.h"
#include "common/trace.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/message_dispatcher.cpp");

enum class CommandKind { kAdd, kRemove, kDeliver };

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
  Common::Event wake{false, false};
  Common::CriticalSection lock;
  std::atomic<bool> stopping{false};
  bool busy = false;                  // guarded by lock
  std::vector<Command> pending;       // guarded by lock
  uint32_t last_id = 0;               // guarded by lock
  // The id of each registered consumer object, and back; guarded by lock.
  std::unordered_map<const void*, uint32_t> ids;
  std::unordered_map<uint32_t, const void*> objects;
  // The thread's own.
  std::vector<Command> working;
  std::vector<Registration> consumers;
  std::atomic<uint64_t> failures{0};

  void Post(Command&& command) {
    bool signal;
    {
      Common::CriticalSection::ScopedLock scoped(&lock);
      signal = Append(std::move(command));
    }
    if (signal) wake.Set();
  }

  // With the lock held; true when the thread must be woken (outside the lock: a wake-up that comes
  // late finds the command taken already and costs one empty round). The busy thread looks at the
  // queue again before it rests, and a queue that filled while the thread rested has been signalled
  // for its first command.
  bool Append(Command&& command) {
    const bool signal = !busy && pending.empty();
    pending.push_back(std::move(command));
    return signal;
  }

  bool TryBegin() {
    Common::CriticalSection::ScopedLock scoped(&lock);
    if (busy) return false;
    busy = true;
    return true;
  }

  // Swaps the pending commands in; false (and not busy any more) when there are none.
  bool TakePending() {
    Common::CriticalSection::ScopedLock scoped(&lock);
    if (pending.empty()) {
      busy = false;
      return false;
    }
    pending.swap(working);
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
    while (!stopping.load(std::memory_order_acquire) && TakePending()) {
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
  while (!state->stopping.load(std::memory_order_acquire)) {
    state->wake.Wait();
    if (state->TryBegin()) state->ProcessPending();
  }
  t_running = nullptr;
  // Stopped from its own thread: nobody waits for this thread, which lets go of what is left.
  state->working.clear();
  return 0;
}

bool MessageDispatcher::Consume(const Message& message) {
  Command command;
  command.message = message;
  command.kind = CommandKind::kDeliver;
  state_->Post(std::move(command));
  return false;
}

uint32_t MessageDispatcher::AddConsumer(const MessageConsumerPtr& consumer) {
  Command command;
  command.consumer = consumer;
  command.kind = CommandKind::kAdd;
  bool signal;
  uint32_t id;
  {
    Common::CriticalSection::ScopedLock scoped(&state_->lock);
    auto found = state_->ids.find(consumer.get());
    if (found != state_->ids.end()) {
      command.id = found->second;
    } else {
      do {
        command.id = ++state_->last_id;
      } while (command.id == 0 || state_->objects.count(command.id) != 0);
      state_->ids.emplace(consumer.get(), command.id);
      state_->objects.emplace(command.id, consumer.get());
    }
    id = command.id;
    signal = state_->Append(std::move(command));
  }
  if (signal) state_->wake.Set();
  return id;
}

void MessageDispatcher::RemoveConsumer(uint32_t id) {
  Command command;
  command.id = id;
  command.kind = CommandKind::kRemove;
  bool signal;
  {
    Common::CriticalSection::ScopedLock scoped(&state_->lock);
    auto found = state_->objects.find(id);
    if (found != state_->objects.end()) {
      state_->ids.erase(found->second);
      state_->objects.erase(found);
    }
    signal = state_->Append(std::move(command));
  }
  if (signal) state_->wake.Set();
}

void MessageDispatcher::Stop() {
  if (state_->stopping.exchange(true, std::memory_order_acq_rel)) return;
  state_->wake.Set();
  if (t_running == state_.get()) return;
  thread_->Wait();
  std::vector<Command> discarded;
  {
    Common::CriticalSection::ScopedLock scoped(&state_->lock);
    discarded.swap(state_->pending);
  }
  state_->working.clear();
  state_->consumers.clear();
}

uint64_t MessageDispatcher::GetConsumerFailures() const { return state_->failures.load(std::memory_order_relaxed); }

}  // namespace Dml
