// Runtime::ActivityEventTranslator: follows one activity record through the changes a subscription
// delivers and turns them into listener calls. The mask picks what it watches:
//   bit 1  "Result", "CompletionResult" and "State" (started, completed)
//   bit 2  "EscalationSolution" (resumed) and, on State 2, the escalated issue
//   bit 4  "Progress"
// Watched properties are looked at in the order Progress, EscalationSolution, Result,
// CompletionResult, State, so one update that changes several reports them in that order. A new
// record reports every watched property with its current value; an update reports those whose value
// changed. State 1 is "started" unless the activity was paused (State 2); State 5 is "completed".
//
// Errors of a change (a diff that does not apply, a watched property missing, a "State" that is no
// DWord) leave the reader call; the record the translator keeps is the newest one it could build.
// An update patches the kept record in place where the diff allows, and copies only the watched
// values the diff names.
#ifndef VELRUN_TOL_LISTENING_ACTIVITY_EVENT_TRANSLATOR_H_
#define VELRUN_TOL_LISTENING_ACTIVITY_EVENT_TRANSLATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dml/readers.h"
#include "por/unit_factory.h"
#include "tol/history/activity.h"
#include "tol/listening/activity_listener.h"

namespace Runtime {

enum ActivityEventMask : uint32_t {
  kResultEvents = 1,
  kEscalationEvents = 2,
  kProgressEvents = 4,
  kAllActivityEvents = 7,
};

class ActivityEventTranslator : public Dml::SubscriptionReader {
 public:
  // The listener and the factory must outlive the translator.
  ActivityEventTranslator(ActivityListener& listener, Por::Construction::UnitFactory& factory, uint32_t mask);

  // The record as first seen.
  void OnCreated(const Por::View::Unit& object) override;
  // `diff` is a packed diff of the record ("EmptyDiff" for none); the key is not looked at.
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  void OnDeleted(const Por::View::Unit& key) override;

 private:
  // The watched properties, in the order they are looked at.
  enum Watched : uint8_t { kProgress, kSolution, kResult, kCompletionResult, kState, kWatchedCount };

  static const Por::NameRef& WatchedName(Watched watched);
  // The update of a diff that cannot patch the record in place: a new record from the old one.
  void ReplaceRecord(const Por::View::Unit& old_record, const Por::View::Unit& diff);
  void OnChanged(Watched watched, const Por::View::Unit& old_value, const Por::View::Unit& new_value);
  void OnStateChanged(const Por::View::Unit& old_value, const Por::View::Unit& new_value);
  void ReportIssue();

  ActivityListener& listener_;
  Por::Construction::UnitFactory& factory_;
  const uint32_t mask_;
  Tol::History::Plain::Activity activity_;
  // Those the mask enables, in order.
  Watched watches_[kWatchedCount] = {};
  size_t watch_count_ = 0;
  // The issue reported for an "EscalatedIssue" that is not an array with elements; made on first use.
  std::unique_ptr<Por::Construction::Unit> invalid_issue_;
};

}  // namespace Runtime

#endif  // VELRUN_TOL_LISTENING_ACTIVITY_EVENT_TRANSLATOR_H_
