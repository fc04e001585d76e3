// The activity records: one Dml object per command that a service runs, with its owner, progress,
// origin, time period, state, environment, details, result, escalations and completion result.
//
//   "ID" Guid ["PrimaryKey"], "Owner" (a Core::User's unit form), "Progress" (ActivityProgress),
//   "Origin", "Period" (unit forms), "Status", "State" DWord, "Environment" (ActivityEnvironment),
//   "Details" (ActivityDetails), "Name", "Description" String, "Result", "EscalatedIssue",
//   "EscalationSolution" (any unit), "CompletionResult" Error, "Importance" SQWord
//
// "State": 0 pending, 1 running, 2 paused, 3 waiting, 4 waiting for children, 5 completed,
// 6 unknown. "Status": 0 ok, 1 with errors, 2 with warnings, 3 unknown.
#ifndef VELRUN_TOL_HISTORY_ACTIVITY_H_
#define VELRUN_TOL_HISTORY_ACTIVITY_H_

#include <memory>

#include "common/guid.h"
#include "tol/history/record.h"

namespace Tol {
namespace History {
namespace Plain {

class Activity : public RecordClass<Activity, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  Activity() = default;

  static const Common::WString& TypeName();  // "Tol::History::Plain::Activity"
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);

  static const Por::NameRef& IDProperty();
  static const Por::NameRef& StateProperty();
  static const Por::NameRef& ProgressProperty();
  static const Por::NameRef& ResultProperty();
  static const Por::NameRef& EscalatedIssueProperty();
  static const Por::NameRef& EscalationSolutionProperty();
  static const Por::NameRef& CompletionResultProperty();

  // The GUID of "ID". Reading marks the property as assigned: its "Nil" goes. A missing "ID" or one
  // of another type goes to the error handler, and then gives the all-zero GUID.
  Common::Guid GetID();
  // "ID" is there and carries no "Nil".
  bool HasID() const;
  // "EscalatedIssue" is there and carries no "Nil".
  bool HasEscalatedIssue() const;
  // A deep copy of "EscalatedIssue", whose "Nil" goes; null (after the error handler) when missing.
  std::shared_ptr<const Por::View::Unit> GetEscalatedIssue();
};

class CumulativeActivity : public RecordClass<CumulativeActivity, Activity> {
 public:
  using RecordClass::RecordClass;

  static const Common::WString& TypeName();
  // Activity's schema, then "AccumulatedMachinesCount" DWord.
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_ACTIVITY_H_
