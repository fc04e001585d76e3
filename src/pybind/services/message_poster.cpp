#include "pybind/services/message_poster.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "async/semaphore.h"

namespace PyBind {
namespace {

// Completes its handler once, when the poster has handed over what came before it (or at cancel,
// once the message in hand is in).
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

struct MessagePoster::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<MessengerRegistry> r, uint64_t i) : registry(std::move(r)), id(i) {}

  // The thread's body: it keeps the state until it has nothing left to hand over or to free and is
  // closed.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return !waiting.empty() || !dropped.empty() || closed; });
      if (!dropped.empty()) {
        std::deque<MessagePtr> freed;
        freed.swap(dropped);
        lock.unlock();
        freed.clear();  // messages may hold units: freed outside the lock
        lock.lock();
        continue;
      }
      if (waiting.empty()) break;
      MessagePtr message = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      lock.unlock();
      registry->Deliver(id, message);  // may wait while the queue is full
      message.reset();
      lock.lock();
      busy = false;
      if (waiting.empty()) CompleteFlushes(lock);
    }
    running = false;
  }

  // With the lock, when nothing waits and nothing is in hand.
  void CompleteFlushes(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<FlushJob>> done;
    done.swap(flushes);
    if (done.empty()) return;
    lock.unlock();
    for (auto& job : done) job->Done();
    lock.lock();
  }

  // A listen far behind its queue drops a hundred thousand messages: the thread frees them, so
  // that a flush (and the action's completion behind it) does not wait for that.
  void Drop(std::unique_lock<std::mutex>& lock) {
    if (dropped.empty()) {
      dropped.swap(waiting);
    } else {
      std::move(waiting.begin(), waiting.end(), std::back_inserter(dropped));
      waiting.clear();
    }
    if (!dropped.empty()) wake.notify_one();
    if (!busy) CompleteFlushes(lock);
  }

  std::shared_ptr<Async::Job> Flush(bool drop, Async::ActionHandler& handler) {
    std::unique_lock<std::mutex> lock(mutex);
    if (drop) Drop(lock);
    if (waiting.empty() && !busy) {
      lock.unlock();
      return Async::CompleteWithSuccess(handler);
    }
    auto job = std::make_shared<FlushJob>(handler);
    std::weak_ptr<State> weak = weak_from_this();
    job->cancel_ = [weak] {
      if (std::shared_ptr<State> self = weak.lock()) {
        std::unique_lock<std::mutex> hold(self->mutex);
        self->Drop(hold);
      }
    };
    flushes.push_back(job);
    return job;
  }

  const std::shared_ptr<MessengerRegistry> registry;
  const uint64_t id;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<MessagePtr> waiting;
  std::deque<MessagePtr> dropped;  // for the thread to free
  std::vector<std::shared_ptr<FlushJob>> flushes;
  bool busy = false;     // a message is being handed over
  bool running = false;  // the thread is there
  bool closed = false;
};

MessagePoster::MessagePoster(std::shared_ptr<MessengerRegistry> registry, uint64_t messenger_id)
    : state_(std::make_shared<State>(std::move(registry), messenger_id)) {}

MessagePoster::~MessagePoster() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->closed = true;
  state_->Drop(lock);
  state_->wake.notify_one();
}

void MessagePoster::Post(MessagePtr message) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->waiting.push_back(std::move(message));
  if (!state_->running) {
    // Started at the first message; detached, it keeps the state and ends once closed.
    state_->running = true;
    std::thread([state = state_] { state->Run(); }).detach();
  }
  state_->wake.notify_one();
}

std::unique_ptr<Async::Action> MessagePoster::MakeFlushAction(bool drop) {
  std::shared_ptr<State> state = state_;
  return Async::ActionAdaptor::Make([state, drop](Async::ActionHandler& h) { return state->Flush(drop, h); });
}

}  // namespace PyBind
