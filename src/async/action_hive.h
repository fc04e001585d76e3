// The action hive keeps a changing set of actions running side by side: run-once records, and
// cyclic records that run again at each Run after a run has ended. Records can be added and
// removed at any time; the owner drives the set with a repeated Run that starts what waits and
// returns a job completing at the next event (a completion or an addition). Stopping can happen in
// the background: Detach hands the internals to a detached run that stops every record and keeps
// them alive until the last one has ended.
#ifndef VELRUN_ASYNC_ACTION_HIVE_H_
#define VELRUN_ASYNC_ACTION_HIVE_H_

#include <cstdint>
#include <memory>

#include "async/action.h"

namespace Async {

class ConsolidatingCompletionQueue;

namespace ActionHive {

// The identity of a record: a serial number, never given to two records of the process.
using RecordKey = uint64_t;

class RecordsDriver;

class Hive : public Common::NonCopyable {
 public:
  virtual RecordKey AddAction(std::unique_ptr<Action> action) = 0;
  virtual RecordKey AddCyclicAction(std::unique_ptr<Action> action) = 0;
  // A waiting record never runs; a running one is cancelled, and the next Run waits for its end.
  virtual void RemoveAction(RecordKey key) = 0;
  // Starts every waiting record; the job completes at the next event (a completion or an
  // addition). One Run at a time: a second one while the first reads completes with 0xF90001.
  virtual std::shared_ptr<Job> Run(ActionHandler& handler) = 0;
  // Stops every record; completes when every running record's current run has ended.
  virtual std::unique_ptr<Action> MakeStopAllAction() = 0;
};

class DetachableHive : public Hive {
 public:
  DetachableHive();
  // Without Detach: the driver and the queue go at once; no record may still be running.
  ~DetachableHive() override;

  RecordKey AddAction(std::unique_ptr<Action> action) override;
  RecordKey AddCyclicAction(std::unique_ptr<Action> action) override;
  void RemoveAction(RecordKey key) override;
  std::shared_ptr<Job> Run(ActionHandler& handler) override;
  std::unique_ptr<Action> MakeStopAllAction() override;

  // Stops everything in the background, keeping `keep`, the queue and the driver alive until the
  // last record has ended; a pending Run completes at once with the cancellation. The hive is
  // empty afterwards: calls on it are not supported.
  void Detach(std::shared_ptr<void> keep);

 private:
  std::shared_ptr<ConsolidatingCompletionQueue> queue_;
  std::shared_ptr<RecordsDriver> driver_;
};

}  // namespace ActionHive
}  // namespace Async

#endif  // VELRUN_ASYNC_ACTION_HIVE_H_
