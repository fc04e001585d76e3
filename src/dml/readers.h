// The readers through which Dml answers reach their callers: a report reader receives each reported
// object, a subscription reader each later change. Units are borrowed for the call; a reader that
// keeps one copies it (or keeps the shared pointer it was given). A report whose object was made for
// this delivery alone (decoded from a reply) may be handed over instead: see OnReportTaken.
#ifndef VELRUN_DML_READERS_H_
#define VELRUN_DML_READERS_H_

#include <memory>

#include "common/types.h"
#include "por/view.h"

namespace Dml {

class ReportReader : public Common::NonCopyable {
 public:
  virtual void OnReport(const Por::View::Unit& object) = 0;
  // The object (never null) handed over with the delivery's own reference: a reader may keep it
  // without copying, and may change it once it holds the only reference (the object was made
  // changeable, never as a const object). By default it is lent to OnReport.
  virtual void OnReportTaken(std::shared_ptr<const Por::View::Unit> object) { OnReport(*object); }
};

// Compact form: OnUpdated(key of the object, packed diff) and OnDeleted(key of the object). With
// the view option "FullObjectNotifications": OnUpdated(object before, object after) and
// OnDeleted(object before).
class SubscriptionReader : public Common::NonCopyable {
 public:
  virtual void OnCreated(const Por::View::Unit& object) = 0;
  virtual void OnUpdated(const Por::View::Unit& key_or_before, const Por::View::Unit& diff_or_after) = 0;
  virtual void OnDeleted(const Por::View::Unit& key_or_before) = 0;
};

// A subscription reader that ignores every change.
class NullSubscriptionReader final : public SubscriptionReader {
 public:
  void OnCreated(const Por::View::Unit&) override {}
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override {}
  void OnDeleted(const Por::View::Unit&) override {}
};

// The process-wide shared instance.
const std::shared_ptr<SubscriptionReader>& GetNullSubscriptionReader();

}  // namespace Dml

#endif  // VELRUN_DML_READERS_H_
