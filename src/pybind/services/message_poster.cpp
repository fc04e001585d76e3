#include "pybind/services/message_poster.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/wait_setting.h"
#include "pybind/services/posting_pool.h"
#include "pybind/services/room_waiter.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/message_poster.cpp");
constexpr uint32_t kDefaultBacklogLimit = 10000;
// Messages handed over in one turn on a posting thread before the other posters get theirs.
constexpr int kTurn = 256;

std::atomic<uint64_t> live_posters{0};

// Completes its handler once, when the poster has handed over what came before it (or at cancel,
// once the message being handed over is done).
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

uint64_t LivePosterCount() { return live_posters.load(std::memory_order_acquire); }

uint32_t SubscriptionBacklogLimit() {
  static const uint32_t limit = std::max<uint32_t>(1, Common::ReadWaitSetting("VELRUN_SUBSCRIPTION_BACKLOG", kDefaultBacklogLimit));
  return limit;
}

Common::Error MakeBacklogError(uint32_t limit) {
  return Common::Error::CreateWithText(
      VELRUN_TAG(1), kErrorSubscriptionBacklog,
      Core::FormatTokens(Common::CatalogueText(Common::Msg::PySubscriptionBacklog), limit));
}

// The poster's messages and where they stand. `waiting.front()` is the next to hand over; while the
// queue holds it back (`held`) the poster is off the pool and listed with the queue, whose take hook
// puts it back (`room`). The pool holds the state while it is submitted or running.
struct MessagePoster::State final : PostingTask, RoomWaiter, std::enable_shared_from_this<State> {
  State(std::shared_ptr<MessengerRegistry> r, uint64_t i, uint32_t l, PostingPool& p)
      : registry(std::move(r)), id(i), limit(l), pool(p) {}

  // On a posting thread: hands over what waits, in order, for one turn.
  void RunPosting() override {
    std::unique_lock<std::mutex> lock(mutex);
    bool pass_on = false;
    for (int turn = kTurn;;) {
      if (!dropped.empty()) {
        std::vector<MessagePtr> freed;
        freed.swap(dropped);
        lock.unlock();
        freed.clear();  // messages may hold units: freed outside the lock
        lock.lock();
        continue;
      }
      if (overflow_pending) {
        std::function<void()> handler = std::move(overflow_handler);
        overflow_handler = nullptr;
        overflow_pending = false;
        busy = true;  // the request (and this handler's target) stays until it has run
        lock.unlock();
        if (handler) handler();
        handler = nullptr;
        lock.lock();
        busy = false;
        CompleteFlushes(lock);
        continue;
      }
      if (waiting.empty() || (held && !room)) {
        // A wake-up for room that no message used goes to the queue's next waiter.
        pass_on = room;
        room = false;
        scheduled = false;
        CompleteFlushes(lock);
        break;
      }
      if (turn-- == 0) {
        pool.Submit(shared_from_this());  // still scheduled: the others' turn first
        break;
      }
      MessagePtr message = waiting.front();
      room = false;
      busy = true;
      const bool may_hold = !given_up;
      lock.unlock();
      const OfferResult result = registry->Offer(id, message, may_hold ? shared_from_this() : nullptr);
      message.reset();
      lock.lock();
      busy = false;
      if (stopped) continue;  // what waited is dropped already
      if (result == OfferResult::kFull) {
        if (room) continue;  // the script took messages meanwhile
        if (given_up) {
          dropped.push_back(std::move(waiting.front()));
          waiting.pop_front();
          held = false;
          continue;
        }
        if (waiting.size() > limit + 1) {
          // A burst came while the poster lagged: behind the full queue it is past the backlog
          // now, with or without a later post.
          Overflow(lock);
          continue;
        }
        held = true;
        scheduled = false;  // the take hook submits it again
        break;
      }
      waiting.pop_front();
      held = false;
    }
    lock.unlock();
    if (pass_on) registry->PassOnRoom(id);
  }

  // Under the queue's lock.
  bool OnRoom() override {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopped) return false;
    if (busy) {  // an offer is under way: it tries again
      room = true;
      return true;
    }
    if (!held || room) return false;
    room = true;
    Schedule();
    return true;
  }

  // With the lock.
  void Schedule() {
    if (scheduled) return;
    scheduled = true;
    pool.Submit(shared_from_this());
  }

  // With the lock: the poster fell past its backlog behind the queue.
  void Overflow(std::unique_lock<std::mutex>& lock) {
    overflowed = true;
    overflow_pending = overflow_handler != nullptr;
    Stop(lock);
  }

  // With the lock, when nothing waits and nothing is being handed over.
  void CompleteFlushes(std::unique_lock<std::mutex>& lock) {
    if (busy || overflow_pending || !waiting.empty()) return;
    std::vector<std::shared_ptr<FlushJob>> done;
    done.swap(flushes);
    if (done.empty()) return;
    lock.unlock();
    for (auto& job : done) job->Done();
    lock.lock();
  }

  // Stops the poster. A listen far behind its queue drops a hundred thousand messages: a posting
  // thread frees them, so that a flush (and the action's completion behind it) does not wait for
  // that.
  void Stop(std::unique_lock<std::mutex>& lock) {
    stopped = true;
    held = false;
    dropped.insert(dropped.end(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    waiting.clear();
    if (!dropped.empty() || room || overflow_pending) Schedule();
    CompleteFlushes(lock);
  }

  std::shared_ptr<Async::Job> Flush(bool drop, Async::ActionHandler& handler) {
    std::unique_lock<std::mutex> lock(mutex);
    if (drop) {
      Stop(lock);
    } else {
      given_up = true;  // the request has ended: what the queue has no room for goes
      if (held) {
        dropped.push_back(std::move(waiting.front()));
        waiting.pop_front();
        held = false;
        Schedule();
      }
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
  PostingPool& pool;
  std::mutex mutex;
  std::deque<MessagePtr> waiting;
  std::vector<MessagePtr> dropped;  // for a posting thread to free
  std::vector<std::shared_ptr<FlushJob>> flushes;
  std::function<void()> overflow_handler;
  bool scheduled = false;  // submitted to the pool, or running there
  bool busy = false;       // a message is being offered, or the overflow handler runs
  bool held = false;       // the queue holds waiting.front() back
  bool room = false;       // the take hook woke the poster for it
  bool given_up = false;   // the request has ended: a full queue drops rather than holds
  bool stopped = false;
  bool overflowed = false;
  bool overflow_pending = false;  // for a posting thread to run the handler
};

MessagePoster::MessagePoster(std::shared_ptr<MessengerRegistry> registry, uint64_t messenger_id,
                             uint32_t backlog_limit, PostingPool* pool)
    : backlog_limit_(std::max<uint32_t>(1, backlog_limit)),
      state_(std::make_shared<State>(std::move(registry), messenger_id, backlog_limit_,
                                     pool != nullptr ? *pool : PostingPool::Instance())) {
  live_posters.fetch_add(1, std::memory_order_acq_rel);
}

MessagePoster::~MessagePoster() {
  live_posters.fetch_sub(1, std::memory_order_acq_rel);
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->overflow_handler = nullptr;
  state_->overflow_pending = false;
  state_->Stop(lock);
}

void MessagePoster::Post(MessagePtr message) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopped) {
    lock.unlock();
    return;  // `message` goes here, outside the lock
  }
  // Past the backlog only while the queue holds the poster back: a poster that merely lags its
  // producer catches up.
  if (state_->held && state_->waiting.size() > state_->limit) {
    state_->Overflow(lock);
    lock.unlock();
    return;
  }
  state_->waiting.push_back(std::move(message));
  if (!state_->held) state_->Schedule();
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
