#include "async/action_hive.h"

#include <atomic>
#include <map>
#include <vector>

#include "async/barrier.h"
#include "async/errors.h"
#include "async/event.h"
#include "async/job_control.h"
#include "async/life_cycle.h"
#include "async/object_queue.h"
#include "async/semaphore.h"
#include "async/timeout_service.h"
#include "async/wait_completion.h"
#include "common/message_catalogue.h"
#include "common/sync.h"

namespace Async {
namespace ActionHive {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/action_hive.cpp");

}  // namespace

class CompletionHandler : public Common::NonCopyable {
 public:
  virtual void OnRecordCompleted(class ActionRecord& record, const Common::Error& result) = 0;
};

class RecyclePolicy : public Common::NonCopyable {
 public:
  virtual void Requeue() = 0;
  virtual void Forget() = 0;
};

class ActionRecord : public Common::NonCopyable {
 public:
  virtual RecordKey GetKey() = 0;
  // The record keeps `owner` until the run's completion has been handed to it.
  virtual void Start(std::shared_ptr<CompletionHandler> owner) = 0;
  virtual void Recycle(RecyclePolicy& policy) = 0;
  // Marks the record stopped and cancels its run; a run in progress gives an action that
  // completes when it has ended.
  virtual bool Stop(std::unique_ptr<Action>& stop_action) = 0;
  virtual void MarkStopped() = 0;
};

namespace {

// An action whose Execute waits for the end of one run.
class RemoveAction : public Action {
 public:
  explicit RemoveAction(std::shared_ptr<WaitCompletionHandler> run) : run_(std::move(run)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return AttachLifeCycle(run_->Wait(handler), run_); }

 private:
  const std::shared_ptr<WaitCompletionHandler> run_;
};

std::atomic<RecordKey> g_next_key{1};

class BaseActionRecord : public ActionRecord, public ActionHandler {
 public:
  explicit BaseActionRecord(std::shared_ptr<Action> action)
      : key_(g_next_key.fetch_add(1, std::memory_order_relaxed)), action_(std::move(action)) {}

  // Not the address: a finished record's key must not name a later record made at its address.
  RecordKey GetKey() override { return key_; }

  void Start(std::shared_ptr<CompletionHandler> owner) override {
    std::shared_ptr<WaitCompletionHandler> run;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (!stopped_) {
        run = std::make_shared<WaitCompletionHandler>(this);
        run_ = run;
        owner_ = owner;
      }
    }
    if (run) {
      control_.Start(*action_, *run, nullptr);
    } else {
      owner->OnRecordCompleted(*this, GetCancelledError());
    }
  }

  // Reached through the run handler, which then releases the waits on this run.
  void OnCompletion(Common::Error result) override {
    std::shared_ptr<CompletionHandler> owner;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      retired_ = std::move(run_);  // it is still running: freed at the next start
      owner = std::move(owner_);
    }
    if (owner) owner->OnRecordCompleted(*this, result);
  }

  bool Stop(std::unique_ptr<Action>& stop_action) override {
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      stopped_ = true;
      if (run_) stop_action = std::make_unique<RemoveAction>(run_);
    }
    MarkStopped();
    control_.Cancel();
    return stop_action != nullptr;
  }

 private:
  const RecordKey key_;
  std::shared_ptr<CompletionHandler> owner_;  // while a run is in progress
  const std::shared_ptr<Action> action_;
  JobControl control_;
  Common::CriticalSection lock_;
  bool stopped_ = false;
  std::shared_ptr<WaitCompletionHandler> run_;
  std::shared_ptr<WaitCompletionHandler> retired_;
};

class RunOnceActionRecord : public BaseActionRecord {
 public:
  using BaseActionRecord::BaseActionRecord;
  void Recycle(RecyclePolicy& policy) override { policy.Forget(); }
  void MarkStopped() override {}
};

class CyclicActionRecord : public BaseActionRecord {
 public:
  using BaseActionRecord::BaseActionRecord;
  void Recycle(RecyclePolicy& policy) override {
    if (stop_requested_) {
      policy.Forget();
    } else {
      policy.Requeue();
    }
  }
  void MarkStopped() override { stop_requested_ = true; }

 private:
  std::atomic<bool> stop_requested_{false};
};

// Reads the hive's queue once; keeps the first failure it is given.
class WaitForEventsJob : public BaseJob, public ObjectConsumer<Common::Error>, public ActionHandler {
 public:
  explicit WaitForEventsJob(ActionHandler& handler) : handler_(handler) {}

  void Start(ObjectReader<Common::Error>& reader, const std::shared_ptr<WaitForEventsJob>& self) {
    self_ = self;
    std::shared_ptr<Job> read = reader.Read(*this, *this);
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (self_) read_ = std::move(read);
  }

  EntityDescription Describe() override {
    return EntityDescription(VELRUN_TAG(1), Common::MessageCatalogue::Wide(Common::Msg::AsyncHiveWaitsForEventsJob));
  }
  void Cancel() override {
    std::shared_ptr<Job> read;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      read = read_;
    }
    if (read) read->Cancel();
  }

  bool Consume(const Common::Error& value) override {
    received_ = true;
    if (value && !held_) held_ = value;
    return false;
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<WaitForEventsJob> last;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      last = std::move(self_);
      read_.reset();
    }
    handler_.OnCompletion(std::move(result));
  }

 private:
  ActionHandler& handler_;
  Common::CriticalSection lock_;
  std::shared_ptr<Job> read_;
  std::shared_ptr<WaitForEventsJob> self_;
  bool received_ = false;
  Common::Error held_;
};

}  // namespace

class RecordsDriver : public CompletionHandler, public std::enable_shared_from_this<RecordsDriver> {
 public:
  explicit RecordsDriver(std::shared_ptr<ObjectConsumer<Common::Error>> sink) : sink_(std::move(sink)) {}

  RecordKey AddRecord(std::shared_ptr<ActionRecord> record) {
    Common::CriticalSection::ScopedLock lock(&lock_);  // re-entered when the signal completes the waiting record
    const RecordKey key = record->GetKey();
    pending_[key] = std::move(record);
    event_->Signal();
    return key;
  }

  void Run() {
    std::map<RecordKey, std::shared_ptr<ActionRecord>> starting;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (pending_.empty()) {
        std::shared_ptr<Event> event = event_;
        auto waiting = std::make_shared<RunOnceActionRecord>(
            std::make_shared<ActionAdaptor>([event](ActionHandler& h) { return event->Wait(h); }));
        pending_[waiting->GetKey()] = waiting;
      }
      event_->Reset();
      for (auto& entry : pending_) active_[entry.first] = entry.second;
      starting.swap(pending_);
    }
    // A run's completion may come after the owner has let the driver go (a record stopped between
    // two runs is not waited for): each run keeps the driver, and so the queue, until then.
    for (auto& entry : starting) entry.second->Start(shared_from_this());
  }

  void OnRecordCompleted(ActionRecord& record, const Common::Error& result) override {
    Recycler recycler(*this, record.GetKey());
    record.Recycle(recycler);
    sink_->Consume(result);
  }

  void Remove(RecordKey key) {
    std::shared_ptr<ActionRecord> record;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      if (pending_.erase(key) != 0) return;
      auto it = active_.find(key);
      if (it == active_.end()) return;
      record = it->second;
    }
    std::unique_ptr<Action> stop;
    if (record->Stop(stop)) AddRecord(std::make_shared<RunOnceActionRecord>(std::move(stop)));
  }

  std::shared_ptr<Job> StopAll(ActionHandler& handler) {
    std::map<RecordKey, std::shared_ptr<ActionRecord>> records;
    {
      Common::CriticalSection::ScopedLock lock(&lock_);
      records = active_;
      records.insert(pending_.begin(), pending_.end());
    }
    auto tracer = std::make_shared<BarrierDebugTracer>();
    FullBarrier barrier(*tracer);
    for (auto& entry : records) {
      std::unique_ptr<Action> stop;
      if (!entry.second->Stop(stop)) continue;
      // The stopper keeps the record alive for its job.
      std::shared_ptr<Action> shared_stop(std::move(stop));
      std::shared_ptr<ActionRecord> record = entry.second;
      ActionAdaptor stopper([shared_stop, record](ActionHandler& h) {
        return AttachLifeCycle(shared_stop->Execute(h), shared_stop, record);
      });
      barrier.Start(stopper);
    }
    return AttachLifeCycle(barrier.Wait(handler), tracer);
  }

 private:
  class Recycler : public RecyclePolicy {
   public:
    Recycler(RecordsDriver& driver, RecordKey key) : driver_(driver), key_(key) {}
    void Requeue() override {
      Common::CriticalSection::ScopedLock lock(&driver_.lock_);
      auto it = driver_.active_.find(key_);
      if (it == driver_.active_.end()) return;
      driver_.pending_[key_] = std::move(it->second);
      driver_.active_.erase(it);
    }
    void Forget() override {
      std::shared_ptr<ActionRecord> last;  // freed outside the lock
      Common::CriticalSection::ScopedLock lock(&driver_.lock_);
      auto it = driver_.active_.find(key_);
      if (it == driver_.active_.end()) return;
      last = std::move(it->second);
      driver_.active_.erase(it);
    }

   private:
    RecordsDriver& driver_;
    const RecordKey key_;
  };

  const std::shared_ptr<ObjectConsumer<Common::Error>> sink_;
  const std::shared_ptr<Event> event_ = std::make_shared<Event>();
  Common::CriticalSection lock_;
  std::map<RecordKey, std::shared_ptr<ActionRecord>> active_;
  std::map<RecordKey, std::shared_ptr<ActionRecord>> pending_;
};

DetachableHive::DetachableHive()
    : queue_(std::make_shared<ConsolidatingCompletionQueue>()), driver_(std::make_shared<RecordsDriver>(queue_)) {}

DetachableHive::~DetachableHive() {
  driver_.reset();
  queue_.reset();
}

RecordKey DetachableHive::AddAction(std::unique_ptr<Action> action) {
  return driver_->AddRecord(std::make_shared<RunOnceActionRecord>(std::move(action)));
}

RecordKey DetachableHive::AddCyclicAction(std::unique_ptr<Action> action) {
  return driver_->AddRecord(std::make_shared<CyclicActionRecord>(std::move(action)));
}

void DetachableHive::RemoveAction(RecordKey key) { driver_->Remove(key); }

std::shared_ptr<Job> DetachableHive::Run(ActionHandler& handler) {
  driver_->Run();
  auto job = std::make_shared<WaitForEventsJob>(handler);
  job->Start(*queue_, job);
  return job;
}

std::unique_ptr<Action> DetachableHive::MakeStopAllAction() {
  std::shared_ptr<RecordsDriver> driver = driver_;
  return ActionAdaptor::Make([driver](ActionHandler& h) { return driver->StopAll(h); });
}

void DetachableHive::Detach(std::shared_ptr<void> keep) {
  // The owner reads no more: its pending read ends now with the cancellation instead of reaching
  // a handler that may be gone when a record ends later.
  queue_->Close();
  std::shared_ptr<Action> stop(MakeStopAllAction());
  std::vector<std::shared_ptr<void>> kept{std::move(keep), std::move(queue_), std::move(driver_), stop};
  DetachController::Run(*stop, kept);
}

}  // namespace ActionHive
}  // namespace Async
