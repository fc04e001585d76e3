#include "pybind/services/message_poster.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/sync.h"
#include "common/token_replacer.h"
#include "common/wait_setting.h"
#include "pybind/services/post_stall.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/message_poster.cpp");
constexpr uint32_t kDefaultBacklogLimit = 10000;

std::atomic<uint64_t> live_posters{0};

// Completes its handler once, when the poster has handed over what came before it (or at cancel,
// once the message in hand is done).
class FlushJob final : public Async::BaseJob {
 public:
  explicit FlushJob(Async::ActionHandler& handler) : handler_(handler) {}
  void Cancel() override { cancel_(); }
  void Done() { handler_.OnCompletion(Common::Error()); }
  std::function<void()> cancel_;

 private:
  Async::ActionHandler& handler_;
};

}  // namespace

std::atomic<bool>*& ThreadStallFlag() {
  static thread_local std::atomic<bool>* flag = nullptr;
  return flag;
}

uint32_t SubscriptionBacklogLimit() {
  static const uint32_t limit = std::max<uint32_t>(1, Common::ReadWaitSetting("VELRUN_SUBSCRIPTION_BACKLOG", kDefaultBacklogLimit));
  return limit;
}

uint64_t LivePosterCount() { return live_posters.load(std::memory_order_acquire); }

Common::Error MakeBacklogError(uint32_t limit) {
  return Common::Error::CreateWithText(
      VELRUN_TAG(1), kErrorSubscriptionBacklog,
      Core::FormatTokens(Common::CatalogueText(Common::Msg::PySubscriptionBacklog), limit));
}

struct MessagePoster::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<MessengerRegistry> r, uint64_t i, uint32_t l)
      : registry(std::move(r)), id(i), limit(l), give_up(true, false) {}

  // The thread's body: it keeps the state until it has nothing left to hand over or to free and is
  // closed.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return !waiting.empty() || !dropped.empty() || overflow_pending || closed; });
      if (!dropped.empty()) {
        std::deque<MessagePtr> freed;
        freed.swap(dropped);
        lock.unlock();
        freed.clear();  // messages may hold units: freed outside the lock
        lock.lock();
        continue;
      }
      if (overflow_pending) {
        std::function<void()> handler = std::move(overflow_handler);
        overflow_handler = nullptr;
        busy = true;  // the request (and this handler's target) stays until it has run
        overflow_pending = false;
        lock.unlock();
        if (handler) handler();
        handler = nullptr;
        lock.lock();
        busy = false;
        if (waiting.empty()) CompleteFlushes(lock);
        continue;
      }
      if (waiting.empty()) break;
      MessagePtr message = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      lock.unlock();
      ThreadStallFlag() = &stalled;
      registry->DeliverUnlessGivenUp(id, message, give_up);  // may wait while the queue is full
      ThreadStallFlag() = nullptr;
      message.reset();
      lock.lock();
      busy = false;
      if (waiting.empty()) CompleteFlushes(lock);
    }
    running = false;
  }

  // With the lock, when nothing waits and nothing is in hand.
  void CompleteFlushes(std::unique_lock<std::mutex>& lock) {
    if (busy || overflow_pending) return;
    std::vector<std::shared_ptr<FlushJob>> done;
    done.swap(flushes);
    if (done.empty()) return;
    lock.unlock();
    for (auto& job : done) job->Done();
    lock.lock();
  }

  // Stops the poster. A listen far behind its queue drops a hundred thousand messages: the thread
  // frees them, so that a flush (and the action's completion behind it) does not wait for that.
  void Stop(std::unique_lock<std::mutex>& lock) {
    stopped = true;
    give_up.Set();
    if (dropped.empty()) {
      dropped.swap(waiting);
    } else {
      std::move(waiting.begin(), waiting.end(), std::back_inserter(dropped));
      waiting.clear();
    }
    if (!dropped.empty()) wake.notify_one();
    CompleteFlushes(lock);
  }

  void StartThread() {
    if (running) return;
    // Started at the first message; detached, it keeps the state and ends once closed.
    running = true;
    std::thread([self = shared_from_this()] { self->Run(); }).detach();
  }

  std::shared_ptr<Async::Job> Flush(bool drop, Async::ActionHandler& handler) {
    std::unique_lock<std::mutex> lock(mutex);
    if (drop) {
      Stop(lock);
    } else {
      give_up.Set();  // the request has ended: what the queue has no room for goes
    }
    if (waiting.empty() && !busy && !overflow_pending) {
      lock.unlock();
      return Async::CompleteWithSuccess(handler);
    }
    auto job = std::make_shared<FlushJob>(handler);
    std::weak_ptr<State> weak = weak_from_this();
    job->cancel_ = [weak] {
      if (std::shared_ptr<State> self = weak.lock()) {
        std::unique_lock<std::mutex> hold(self->mutex);
        self->Stop(hold);
      }
    };
    flushes.push_back(job);
    return job;
  }

  const std::shared_ptr<MessengerRegistry> registry;
  const uint64_t id;
  const uint32_t limit;
  Common::Event give_up;  // set once stopped: the message in hand stops waiting for space
  std::atomic<bool> stalled{false};  // the message in hand waits for room in a full queue
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<MessagePtr> waiting;
  std::deque<MessagePtr> dropped;  // for the thread to free
  std::vector<std::shared_ptr<FlushJob>> flushes;
  std::function<void()> overflow_handler;
  bool busy = false;     // a message is being handed over, or the overflow handler runs
  bool running = false;  // the thread is there
  bool closed = false;
  bool stopped = false;
  bool overflowed = false;
  bool overflow_pending = false;  // for the thread to run the handler
};

MessagePoster::MessagePoster(std::shared_ptr<MessengerRegistry> registry, uint64_t messenger_id,
                             uint32_t backlog_limit)
    : backlog_limit_(std::max<uint32_t>(1, backlog_limit)),
      state_(std::make_shared<State>(std::move(registry), messenger_id, backlog_limit_)) {
  live_posters.fetch_add(1, std::memory_order_acq_rel);
}

MessagePoster::~MessagePoster() {
  live_posters.fetch_sub(1, std::memory_order_acq_rel);
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->closed = true;
  state_->overflow_handler = nullptr;
  state_->overflow_pending = false;
  state_->Stop(lock);
  state_->wake.notify_one();
}

void MessagePoster::Post(MessagePtr message) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopped) {
    lock.unlock();
    return;  // `message` goes here, outside the lock
  }
  // Past the backlog only while the queue holds the poster back: a poster that merely lags its
  // producer catches up.
  if (state_->waiting.size() >= state_->limit && state_->stalled.load(std::memory_order_acquire)) {
    state_->overflowed = true;
    state_->overflow_pending = state_->overflow_handler != nullptr;
    state_->Stop(lock);
    state_->StartThread();
    state_->wake.notify_one();
    lock.unlock();
    return;
  }
  state_->waiting.push_back(std::move(message));
  state_->StartThread();
  state_->wake.notify_one();
}

void MessagePoster::Stop() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->Stop(lock);
}

void MessagePoster::SetOverflowHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->overflow_handler = std::move(handler);
}

bool MessagePoster::Overflowed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->overflowed;
}

std::unique_ptr<Async::Action> MessagePoster::MakeFlushAction(bool drop) {
  std::shared_ptr<State> state = state_;
  return Async::ActionAdaptor::Make([state, drop](Async::ActionHandler& h) { return state->Flush(drop, h); });
}

}  // namespace PyBind
