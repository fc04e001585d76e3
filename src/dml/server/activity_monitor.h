// Dml activity monitoring: the observers that watch the requests entering the cores and the
// operations of monitored store transactions, the registry they subscribe through, and the one
// process-wide activity monitor that forwards every event to its registered observers.
//
// Every watched piece of work gets an activity id; its end is reported by OnCompleted with the
// result and the elapsed milliseconds. Transaction events carry the transaction's serial number.
// Units and view specs handed to an event are borrowed for the call only.
#ifndef VELRUN_DML_SERVER_ACTIVITY_MONITOR_H_
#define VELRUN_DML_SERVER_ACTIVITY_MONITOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "dml/view_spec.h"
#include "por/view.h"

namespace Dml {
namespace Monitoring {

using ActivityId = int32_t;

// An observer of Dml activity. Events are raised on the threads that start or complete the work;
// the defaults ignore them.
class DmlObserver : public Common::NonCopyable {
 public:
  virtual ActivityId NewActivityId() = 0;

  // Requests entering a core.
  virtual void OnReport(ActivityId, const ViewSpec&) {}
  virtual void OnSubscribe(ActivityId, const ViewSpec&) {}
  virtual void OnRegister(ActivityId, const Por::View::Unit& /*object*/) {}
  virtual void OnUpdate(ActivityId, const Por::View::Unit& /*pattern*/, const Por::View::Unit& /*patch*/) {}
  virtual void OnUnregister(ActivityId, const Por::View::Unit& /*pattern*/) {}
  virtual void OnCompleted(ActivityId, const Common::Error& /*result*/, int64_t /*elapsed_ms*/) {}

  // Operations of a monitored store transaction.
  virtual void OnBeginTransaction(ActivityId, uint64_t /*transaction*/) {}
  virtual void OnCreate(ActivityId, uint64_t /*transaction*/, const Por::View::Unit& /*object*/) {}
  virtual void OnUpdateObject(ActivityId, uint64_t /*transaction*/, const Por::View::Unit& /*object*/,
                              const Por::View::Unit& /*patch*/) {}
  virtual void OnDelete(ActivityId, uint64_t /*transaction*/, const Por::View::Unit& /*object*/) {}
  virtual void OnRead(ActivityId, uint64_t /*transaction*/, const ViewSpec&) {}
  virtual void OnSelectByKey(ActivityId, uint64_t /*transaction*/, const Por::View::Unit& /*key*/) {}
  virtual void OnCommit(ActivityId, uint64_t /*transaction*/) {}
  virtual void OnRollback(ActivityId, uint64_t /*transaction*/) {}

  // Any other event; its raiser and its subject lie outside the server core.
  virtual void OnEvent(ActivityId, const std::shared_ptr<const void>& /*event*/) {}
};

// An observer numbering activities itself: 1, 2, 3, ...
class BaseDmlObserver : public DmlObserver {
 public:
  ActivityId NewActivityId() override { return next_id_.fetch_add(1, std::memory_order_relaxed) + 1; }

 private:
  std::atomic<ActivityId> next_id_{0};
};

class DmlObserverRegistry : public Common::NonCopyable {
 public:
  // Registration ids count up from 0.
  virtual uint32_t Register(std::shared_ptr<DmlObserver> observer) = 0;
  // An id that is not registered is ignored.
  virtual void Unregister(uint32_t id) = 0;
  virtual bool Empty() const = 0;
};

// Forwards every event to the registered observers in registration order. An observer that throws
// a Common::Error is traced as a warning and the event goes on to the next one. Observers may
// register and unregister while events run on other threads: an event reaches the observers
// registered when it began.
class DmlActivityMonitor : public DmlObserverRegistry, public BaseDmlObserver {
 public:
  // The monitor of the process.
  static const std::shared_ptr<DmlActivityMonitor>& Instance();

  uint32_t Register(std::shared_ptr<DmlObserver> observer) override;
  void Unregister(uint32_t id) override;
  // One atomic load: the test every monitored call makes.
  bool Empty() const override { return count_.load(std::memory_order_acquire) == 0; }

  // Without observers the monitor's own count; else the largest id the observers give (0 when all
  // give a negative one).
  ActivityId NewActivityId() override;

  void OnReport(ActivityId id, const ViewSpec& view) override;
  void OnSubscribe(ActivityId id, const ViewSpec& view) override;
  void OnRegister(ActivityId id, const Por::View::Unit& object) override;
  void OnUpdate(ActivityId id, const Por::View::Unit& pattern, const Por::View::Unit& patch) override;
  void OnUnregister(ActivityId id, const Por::View::Unit& pattern) override;
  void OnCompleted(ActivityId id, const Common::Error& result, int64_t elapsed_ms) override;
  void OnBeginTransaction(ActivityId id, uint64_t transaction) override;
  void OnCreate(ActivityId id, uint64_t transaction, const Por::View::Unit& object) override;
  void OnUpdateObject(ActivityId id, uint64_t transaction, const Por::View::Unit& object,
                      const Por::View::Unit& patch) override;
  void OnDelete(ActivityId id, uint64_t transaction, const Por::View::Unit& object) override;
  void OnRead(ActivityId id, uint64_t transaction, const ViewSpec& view) override;
  void OnSelectByKey(ActivityId id, uint64_t transaction, const Por::View::Unit& key) override;
  void OnCommit(ActivityId id, uint64_t transaction) override;
  void OnRollback(ActivityId id, uint64_t transaction) override;
  void OnEvent(ActivityId id, const std::shared_ptr<const void>& event) override;

 private:
  struct Entry {
    uint32_t id;
    std::shared_ptr<DmlObserver> observer;
  };
  using Entries = std::vector<Entry>;

  std::shared_ptr<const Entries> Snapshot() const;
  template <class Event>
  void ForEach(Event&& event);

  mutable std::mutex mutex_;
  // Replaced, never changed, so a snapshot stays valid while observers come and go.
  std::shared_ptr<const Entries> entries_ = std::make_shared<Entries>();
  std::atomic<size_t> count_{0};
  uint32_t next_registration_ = 0;
};

}  // namespace Monitoring
}  // namespace Dml

#endif  // VELRUN_DML_SERVER_ACTIVITY_MONITOR_H_
