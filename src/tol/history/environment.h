// The environment records an activity holds in "Environment": where it runs.
//
//   ActivityEnvironment          no properties; the default of a new activity
//   TaskExecutionEnvironment     "TaskId" Guid ["ForeignKey"], "TaskName" String
//   InstanceEnvironment          "InstanceID" Guid ["ForeignKey", "Instance"], "InstanceName" String
//   MachineDetails               "MachineName" String, "MachineAvailability" DWord
//   EntityDetails                MachineDetails's, then "ManagedEntity" String,
//                                "ManagedEntityType" DWord
//
// All derive from ActivityEnvironment (the details of machines and entities too, whatever their
// names say).
#ifndef VELRUN_TOL_HISTORY_ENVIRONMENT_H_
#define VELRUN_TOL_HISTORY_ENVIRONMENT_H_

#include "tol/history/record.h"

namespace Tol {
namespace History {
namespace Plain {

class ActivityEnvironment : public RecordClass<ActivityEnvironment, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class TaskExecutionEnvironment : public RecordClass<TaskExecutionEnvironment, ActivityEnvironment> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class InstanceEnvironment : public RecordClass<InstanceEnvironment, ActivityEnvironment> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class MachineDetails : public RecordClass<MachineDetails, ActivityEnvironment> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class EntityDetails : public RecordClass<EntityDetails, MachineDetails> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_ENVIRONMENT_H_
