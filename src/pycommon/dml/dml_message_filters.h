// What a Dml report or subscription of a script passes on to its queue: the sync-site expectation
// of a query ("Source" trait at the object's root or not) and the filters that apply it, and the
// report flag of a subscription, to each reported object and each change.
#ifndef VELRUN_PYCOMMON_DML_DML_MESSAGE_FILTERS_H_
#define VELRUN_PYCOMMON_DML_DML_MESSAGE_FILTERS_H_

#include <cstdint>
#include <memory>
#include <set>

#include "common/guid.h"
#include "common/types.h"
#include "por/view.h"
#include "pycommon/dml/dml_actions.h"

namespace PyBind {

// The report flag of a subscription: the keyword "report" absent or None, True, False.
enum ReportFlag : int32_t {
  kReportUnset = 0,
  kReportOn = 1,
  kReportOff = 2,
};

// Decides which objects and changes become messages. The base passes everything (a report without
// a sync-site expectation). Called by one reader one operation at a time: no locking.
class MessageFilter : public Common::NonCopyable {
 public:
  virtual ~MessageFilter() = default;
  virtual bool AcceptReport(const Por::View::Unit& object);
  virtual bool AcceptCreated(const Por::View::Unit& object);
  virtual bool AcceptUpdated(const Por::View::Unit& key, const Por::View::Unit& diff);
  virtual bool AcceptDeleted(const Por::View::Unit& key);
};

// A subscription without a sync-site expectation: reported objects pass only when the report was
// asked for.
class ReportFilter final : public MessageFilter {
 public:
  explicit ReportFilter(bool report) : report_(report) {}
  bool AcceptReport(const Por::View::Unit&) override { return report_; }

 private:
  const bool report_;
};

// A report with a sync-site expectation.
class SyncSiteStaticFilter final : public MessageFilter {
 public:
  explicit SyncSiteStaticFilter(int32_t syncsite) : syncsite_(syncsite) {}
  bool AcceptReport(const Por::View::Unit& object) override { return PassesSyncSite(syncsite_, object); }

 private:
  const int32_t syncsite_;
};

// A subscription with a sync-site expectation: changes and deletions pass only for objects it has
// seen pass the test, in its initial report or as created objects.
class SyncSiteDynamicFilter final : public MessageFilter {
 public:
  SyncSiteDynamicFilter(bool report, int32_t syncsite) : report_(report), syncsite_(syncsite) {}
  bool AcceptReport(const Por::View::Unit& object) override;
  bool AcceptCreated(const Por::View::Unit& object) override;
  bool AcceptUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  bool AcceptDeleted(const Por::View::Unit& key) override;

 private:
  bool Admit(const Por::View::Unit& object);

  const bool report_;
  const int32_t syncsite_;
  std::set<Common::Guid> seen_;
};

std::shared_ptr<MessageFilter> MakeReportFilter(int32_t syncsite);
std::shared_ptr<MessageFilter> MakeSubscribeFilter(int32_t report_flag, int32_t syncsite);

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_DML_DML_MESSAGE_FILTERS_H_
