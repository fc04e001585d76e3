// The details records an activity holds in "Details": what it is.
//
//   ActivityDetails              "Specific", "MessageID" String, "CommandID" Guid, "ProcessID"
//                                DWord, "MachineName" String; the default of a new activity
//   TaskDetails                  ActivityDetails's, then "TaskId" Guid, "Name", "Comments" String,
//                                "Result", "ExecutionState" DWord, "Type" String, "Schedule" DWord
//   BackupPlanDetails            "BackupPlanId" Guid, "Name" String, "Origin", "Status" DWord
//   BackupTaskDetails            TaskDetails's, then "BackupPlan" (a BackupPlanDetails)
//   CumulativeActivityDetails    ActivityDetails's, then "FrameID" String, "PlanID" Guid
#ifndef VELRUN_TOL_HISTORY_DETAILS_H_
#define VELRUN_TOL_HISTORY_DETAILS_H_

#include "tol/history/record.h"

namespace Tol {
namespace History {
namespace Plain {

class ActivityDetails : public RecordClass<ActivityDetails, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class TaskDetails : public RecordClass<TaskDetails, ActivityDetails> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class BackupPlanDetails : public RecordClass<BackupPlanDetails, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class BackupTaskDetails : public RecordClass<BackupTaskDetails, TaskDetails> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class CumulativeActivityDetails : public RecordClass<CumulativeActivityDetails, ActivityDetails> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_DETAILS_H_
