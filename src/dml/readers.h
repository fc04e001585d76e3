// The readers through which Dml answers reach their callers: a report reader receives each reported
// object, a subscription reader each later change. Units are borrowed for the call; a reader that
// keeps one copies it (or keeps the shared pointer it was given). Where the delivery holds a shared
// pointer (an object decoded from a reply, a store's version) it hands it over instead: see
// OnReportTaken and the shared forms of SubscriptionReader.
#ifndef VELRUN_DML_READERS_H_
#define VELRUN_DML_READERS_H_

#include <memory>

#include "common/types.h"
#include "por/view.h"

namespace Dml {

class ReportReader : public Common::NonCopyable {
 public:
  virtual void OnReport(const Por::View::Unit& object) = 0;
  // The object (never null) handed over with a reference of its own: a reader may keep it instead
  // of a copy. Nobody changes it: it may be a store's version, shared with the store and other
  // readers. By default it is lent to OnReport.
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

  // The same with references of their own (never null), where the delivery holds them: a store's
  // version, a key inside it, a diff made for this change. Nobody changes them: a reader may keep
  // them instead of copies. By default they are lent to the forms above.
  virtual void OnCreatedShared(const std::shared_ptr<const Por::View::Unit>& object) { OnCreated(*object); }
  virtual void OnUpdatedShared(const std::shared_ptr<const Por::View::Unit>& key_or_before,
                               const std::shared_ptr<const Por::View::Unit>& diff_or_after) {
    OnUpdated(*key_or_before, *diff_or_after);
  }
  virtual void OnDeletedShared(const std::shared_ptr<const Por::View::Unit>& key_or_before) {
    OnDeleted(*key_or_before);
  }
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
