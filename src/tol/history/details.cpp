#include "tol/history/details.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

using Impl::Declared;
using Impl::Default;

const Common::WString kActivityDetailsType(u"Tol::History::Plain::ActivityDetails");
const Common::WString kTaskDetailsType(u"Tol::History::Plain::TaskDetails");
const Common::WString kBackupPlanDetailsType(u"Tol::History::Plain::BackupPlanDetails");
const Common::WString kBackupTaskDetailsType(u"Tol::History::Plain::BackupTaskDetails");
const Common::WString kCumulativeActivityDetailsType(u"Tol::History::Plain::CumulativeActivityDetails");

const Declared kActivityDetailsProperties[] = {
    {"Specific", Default::kString},
    {"MessageID", Default::kString},
    {"CommandID", Default::kGuid},
    {"ProcessID", Default::kDWord},
    {"MachineName", Default::kString},
};

const Declared kTaskDetailsProperties[] = {
    {"TaskId", Default::kGuid},
    {"Name", Default::kString},
    {"Comments", Default::kString},
    {"Result", Default::kDWord},
    {"ExecutionState", Default::kDWord},
    {"Type", Default::kString},
    {"Schedule", Default::kDWord},
};

const Declared kBackupPlanDetailsProperties[] = {
    {"BackupPlanId", Default::kGuid},
    {"Name", Default::kString},
    {"Origin", Default::kDWord},
    {"Status", Default::kDWord},
};

const Declared kBackupTaskDetailsProperties[] = {
    {"BackupPlan", Default::kRecord, Impl::kNoMarks, &BackupPlanDetails::Describe},
};

const Declared kCumulativeActivityDetailsProperties[] = {
    {"FrameID", Default::kString},
    {"PlanID", Default::kGuid},
};

}  // namespace

const Common::WString& ActivityDetails::TypeName() { return kActivityDetailsType; }

Por::Util::BuilderCursor ActivityDetails::Describe(Por::Util::BuilderCursor cursor) {
  return Impl::Declare(Impl::Mark(cursor, kActivityDetailsType), kActivityDetailsProperties);
}

const Common::WString& TaskDetails::TypeName() { return kTaskDetailsType; }

Por::Util::BuilderCursor TaskDetails::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&ActivityDetails::Describe);
  return Impl::Declare(Impl::Mark(cursor, kTaskDetailsType), kTaskDetailsProperties);
}

const Common::WString& BackupPlanDetails::TypeName() { return kBackupPlanDetailsType; }

Por::Util::BuilderCursor BackupPlanDetails::Describe(Por::Util::BuilderCursor cursor) {
  return Impl::Declare(Impl::Mark(cursor, kBackupPlanDetailsType), kBackupPlanDetailsProperties);
}

const Common::WString& BackupTaskDetails::TypeName() { return kBackupTaskDetailsType; }

Por::Util::BuilderCursor BackupTaskDetails::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&TaskDetails::Describe);
  return Impl::Declare(Impl::Mark(cursor, kBackupTaskDetailsType), kBackupTaskDetailsProperties);
}

const Common::WString& CumulativeActivityDetails::TypeName() { return kCumulativeActivityDetailsType; }

Por::Util::BuilderCursor CumulativeActivityDetails::Describe(Por::Util::BuilderCursor cursor) {
  cursor.ApplySchema(&ActivityDetails::Describe);
  return Impl::Declare(Impl::Mark(cursor, kCumulativeActivityDetailsType), kCumulativeActivityDetailsProperties);
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
