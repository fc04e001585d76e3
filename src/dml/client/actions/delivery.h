// Guarded delivery: hands reported objects or update records to a plain reader so that a reader
// that throws never stops the delivery; the failure is traced at the debug level and the next
// element is delivered.
#ifndef VELRUN_DML_CLIENT_ACTIONS_DELIVERY_H_
#define VELRUN_DML_CLIENT_ACTIONS_DELIVERY_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "dml/post_office.h"

namespace Dml {

// One change as a remote subscription delivers it. kind: 0 created (first = the object), 1 updated
// (first = the key, second = the packed diff), 2 deleted (first = the key); other kinds are ignored.
struct UpdateRecord {
  static constexpr uint32_t kCreated = 0;
  static constexpr uint32_t kUpdated = 1;
  static constexpr uint32_t kDeleted = 2;

  uint32_t kind = kCreated;
  UnitPtr first;
  UnitPtr second;
};

// 0xFC0001 "Exception from callback."
Common::Error MakeCallbackError();
// Traces the callback error, caused by `error`, at level 1.
void TraceCallbackError(const Common::Error& error);
// The same for a failure known only by its text.
void TraceCallbackFailure(const char* text);
// Runs `work`; what escapes it is traced as above (any other exception by its text) and dropped.
void RunGuarded(const std::function<void()>& work);

// Empty units (absent, or read off the wire as "is_empty") are not handed on: they are traced as a
// failed callback would be. The reports are handed over (OnReportTaken): `objects` keeps only null
// pointers.
void DeliverReports(std::vector<UnitPtr>& objects, ReportReader& reader);
void DeliverUpdates(const std::vector<UpdateRecord>& updates, SubscriptionReader& reader);
// OnCreated for the object.
void DeliverCreated(const UnitPtr& object, SubscriptionReader& reader);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_DELIVERY_H_
