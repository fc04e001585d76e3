// The progress records an activity holds in "Progress":
//
//   ActivityProgress            no properties; the default of a new activity
//   CoreProgress                + "Is" = "Core::Progress"; "Total", "Current" DWord, "Message"
//                               String, "ApplicationData" Blob, "Timestamp" SQWord
//   InfiniteProgress            no properties: a progress without a measurable total
//   ExtendedActivityProgress    CoreProgress's, then "ItemName" String, "TotalItems",
//                               "ItemsProcessed", "ItemsDeleted" DWord, "BytesProcessed",
//                               "BytesSaved", "BytesDeduped" QWord ["Measure" = "byte"],
//                               "ProgressSpeed" Double, "EstimatedTime", "ElapsedTime" SQWord
//
// The second class mark makes a CoreProgress unit the unit form of the progress that remote jobs
// report.
#ifndef VELRUN_TOL_HISTORY_PROGRESS_H_
#define VELRUN_TOL_HISTORY_PROGRESS_H_

#include "tol/history/record.h"

namespace Tol {
namespace History {
namespace Plain {

class ActivityProgress : public RecordClass<ActivityProgress, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class CoreProgress : public RecordClass<CoreProgress, ActivityProgress> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class InfiniteProgress : public RecordClass<InfiniteProgress, ActivityProgress> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

class ExtendedActivityProgress : public RecordClass<ExtendedActivityProgress, CoreProgress> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_PROGRESS_H_
