// An asynchronous queue of values between producers, which push values as they appear, and one
// reader at a time, whose read completes when values are available. Also the consolidating
// completion queue, which collapses the completions pushed between two reads into one value: the
// first failure, or success.
#ifndef VELRUN_ASYNC_OBJECT_QUEUE_H_
#define VELRUN_ASYNC_OBJECT_QUEUE_H_

#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "async/action.h"
#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/sync.h"

namespace Async {

template <class T>
class ObjectConsumer : public Common::NonCopyable {
 public:
  // True: no more values wanted.
  virtual bool Consume(const T& value) = 0;
};

template <class T>
class ObjectReader : public Common::NonCopyable {
 public:
  // Hands the available values to `consumer`, then completes `handler`; the job is empty when that
  // happened inside the call.
  virtual std::shared_ptr<Job> Read(ObjectConsumer<T>& consumer, ActionHandler& handler) = 0;
};

// Hands the values it holds to a consumer within the call, in order, until the consumer wants no
// more; it keeps them, so it can be read again.
template <class T>
class SyncObjectReader : public Common::NonCopyable {
 public:
  virtual void Read(ObjectConsumer<T>& consumer) = 0;
};

template <class T>
class ObjectQueue : public virtual ObjectConsumer<T>, public virtual ObjectReader<T> {};

namespace Detail {

template <class T>
class Queue : public ObjectQueue<T> {
 public:
  using Describer = std::function<EntityDescription()>;

  explicit Queue(Describer describe = nullptr) : core_(std::make_shared<Core>()), describe_(std::move(describe)) {}
  // Cancels the pending read.
  ~Queue() override { Close(); }

  // Closed: the read fails with the cancellation. A read pending already: 0xF90001 (one reader at
  // a time). No value: the read waits. Values: they go to `consumer` in arrival order until it
  // wants no more (the rest are dropped, and so is every later push), or until the start this
  // read runs in is cancelled (at least one value is taken; the rest stay for the next read, and
  // the read fails with the cancellation).
  std::shared_ptr<Job> Read(ObjectConsumer<T>& consumer, ActionHandler& handler) override {
    Common::Error refused;
    std::list<T> taken;
    {
      Common::CriticalSection::ScopedLock lock(&core_->lock);
      if (!core_->open) {
        refused = GetCancelledError();
      } else if (core_->reader) {
        refused = GetNoResultError();
      } else if (core_->pending.empty()) {
        core_->reader = std::make_shared<ReadJob>(core_, consumer, handler, describe_);
        return core_->reader;
      } else {
        TakeAll(core_->pending, taken);
      }
    }
    if (refused) return CompleteWithResult(refused, handler);
    bool stop = false;
    for (auto value = taken.begin(); value != taken.end(); ++value) {
      // A reader far behind a busy writer replays for long: a cancel of the start this read runs
      // in ends it between values, and what is left goes back in front of what came meanwhile.
      if (value != taken.begin() && IsStartCancelled()) {
        Common::CriticalSection::ScopedLock lock(&core_->lock);
        core_->pending.splice(core_->pending.begin(), taken, value, taken.end());
        return CompleteWithResult(GetCancelledError(), handler);
      }
      stop = consumer.Consume(*value);
      if (stop) break;
    }
    core_->stop.store(stop, std::memory_order_release);
    return CompleteWithSuccess(handler);
  }

  // Pushes `value`; returns true when it was dropped (stopped or closed) or the reader wants no
  // more.
  bool Consume(const T& value) override {
    T converted = ConvertIncoming(value);
    std::shared_ptr<ReadJob> reader;
    // The core is never null; without the test GCC 12 at -O3 warns of a write through a null core.
    if (core_ == nullptr) return true;
    {
      Common::CriticalSection::ScopedLock lock(&core_->lock);
      if (core_->stop.load(std::memory_order_acquire) || !core_->open) return true;
      if (!core_->reader) {
        Store(core_->pending, std::move(converted));
        return false;
      }
      reader = std::move(core_->reader);
    }
    return reader->Deliver(converted);
  }

  // Refuses reads and pushes from now on; a pending read completes with the cancellation.
  void Close() {
    std::shared_ptr<ReadJob> reader;
    {
      Common::CriticalSection::ScopedLock lock(&core_->lock);
      core_->open = false;
      reader = std::move(core_->reader);
    }
    if (reader) reader->Complete(GetCancelledError());
  }

 protected:
  virtual T ConvertIncoming(const T& value) { return value; }
  virtual void Store(std::list<T>& pending, T value) {
    if (pending.empty()) {
      pending.push_back(std::move(value));
    } else {
      Merge(pending, std::move(value));
    }
  }
  virtual void Merge(std::list<T>& pending, T value) { pending.push_back(std::move(value)); }
  virtual void TakeAll(std::list<T>& pending, std::list<T>& out) { pending.swap(out); }

 private:
  class ReadJob;

  // Shared with the read jobs, so that a job cancelled after its queue has gone is harmless.
  struct Core {
    Common::CriticalSection lock;
    std::atomic<bool> stop{false};
    bool open = true;
    std::list<T> pending;
    std::shared_ptr<ReadJob> reader;
  };

  class ReadJob : public BaseJob {
   public:
    ReadJob(std::shared_ptr<Core> core, ObjectConsumer<T>& consumer, ActionHandler& handler, Describer describe)
        : core_(std::move(core)), consumer_(consumer), handler_(&handler), describe_(std::move(describe)) {}

    EntityDescription Describe() override { return describe_ ? describe_() : BaseJob::Describe(); }

    void Cancel() override {
      bool was_pending = false;
      {
        Common::CriticalSection::ScopedLock lock(&core_->lock);
        if (core_->reader.get() == this) {
          core_->reader.reset();
          was_pending = true;
        }
      }
      cancelled_.store(true, std::memory_order_release);
      if (was_pending) Complete(GetCancelledError());
    }

    bool Deliver(const T& value) {
      if (cancelled_.load(std::memory_order_acquire)) {
        Complete(GetCancelledError());
        return true;
      }
      const bool stop = consumer_.Consume(value);
      const bool cancelled = cancelled_.load(std::memory_order_acquire);
      Complete(cancelled ? GetCancelledError() : Common::Error());
      return cancelled || stop;
    }

    void Complete(const Common::Error& result) {
      if (ActionHandler* handler = handler_.exchange(nullptr, std::memory_order_acq_rel)) handler->OnCompletion(result);
    }

   private:
    const std::shared_ptr<Core> core_;
    ObjectConsumer<T>& consumer_;
    std::atomic<ActionHandler*> handler_;
    const Describer describe_;
    std::atomic<bool> cancelled_{false};
  };

  std::shared_ptr<Core> core_;
  const Describer describe_;
};

}  // namespace Detail

// Completions between two reads collapse into one value: cancellations count as success, the first
// failure after a success replaces it, everything else is dropped.
class ConsolidatingCompletionQueue : public Detail::Queue<Common::Error> {
 public:
  ConsolidatingCompletionQueue();

 protected:
  Common::Error ConvertIncoming(const Common::Error& value) override;
  void Merge(std::list<Common::Error>& pending, Common::Error value) override;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_OBJECT_QUEUE_H_
