#include "pycommon/dml/dml_message_filters.h"

#include "dml/object_key.h"

namespace PyBind {

bool MessageFilter::AcceptReport(const Por::View::Unit&) { return true; }
bool MessageFilter::AcceptCreated(const Por::View::Unit&) { return true; }
bool MessageFilter::AcceptUpdated(const Por::View::Unit&, const Por::View::Unit&) { return true; }
bool MessageFilter::AcceptDeleted(const Por::View::Unit&) { return true; }

bool SyncSiteDynamicFilter::Admit(const Por::View::Unit& object) {
  if (!PassesSyncSite(syncsite_, object)) return false;
  seen_.insert(Dml::GetObjectId(object));
  return true;
}

bool SyncSiteDynamicFilter::AcceptReport(const Por::View::Unit& object) { return Admit(object) && report_; }

bool SyncSiteDynamicFilter::AcceptCreated(const Por::View::Unit& object) { return Admit(object); }

bool SyncSiteDynamicFilter::AcceptUpdated(const Por::View::Unit& key, const Por::View::Unit&) {
  return seen_.count(Dml::GetIdByKey(key)) != 0;
}

bool SyncSiteDynamicFilter::AcceptDeleted(const Por::View::Unit& key) { return seen_.erase(Dml::GetIdByKey(key)) == 1; }

std::shared_ptr<MessageFilter> MakeReportFilter(int32_t syncsite) {
  if (syncsite != kSyncSiteNone) return std::make_shared<SyncSiteStaticFilter>(syncsite);
  return std::make_shared<MessageFilter>();
}

std::shared_ptr<MessageFilter> MakeSubscribeFilter(int32_t report_flag, int32_t syncsite) {
  const bool report = report_flag == kReportOn;
  if (syncsite != kSyncSiteNone) return std::make_shared<SyncSiteDynamicFilter>(report, syncsite);
  return std::make_shared<ReportFilter>(report);
}

}  // namespace PyBind
