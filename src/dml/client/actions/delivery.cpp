#include "dml/client/actions/delivery.h"

#include <exception>

#include "common/message_catalogue.h"
#include "common/trace.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/actions/delivery.cpp");
constexpr int32_t kCallbackTraceLevel = 1;

template <class Call>
void Guarded(Call&& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    TraceCallbackError(error);
  } catch (const std::exception& exception) {
    TraceCallbackFailure(exception.what());
  } catch (...) {
    TraceCallbackFailure(Common::MessageCatalogue::Narrow(Common::Msg::DmlUnknownExceptionType));
  }
}

void TraceEmptyUnit() { TraceCallbackFailure(Common::MessageCatalogue::Narrow(Common::Msg::DmlEmptyUnitSkipped)); }

}  // namespace

Common::Error MakeCallbackError() {
  return MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlCallbackException);
}

void TraceCallbackError(const Common::Error& error) {
  Common::Error traced = MakeCallbackError();
  traced.SetCause(error);
  Common::TraceError(kCallbackTraceLevel, traced);
}

void TraceCallbackFailure(const char* text) {
  TraceCallbackError(Common::Error::CreateWithAnsiText(VELRUN_TAG(2), ErrorCode::kGeneral, text));
}

void RunGuarded(const std::function<void()>& work) { Guarded(work); }

void DeliverReports(std::vector<UnitPtr>& objects, ReportReader& reader) {
  for (UnitPtr& object : objects) {
    if (!object) {
      TraceEmptyUnit();
      continue;
    }
    Guarded([&] { reader.OnReportTaken(std::move(object)); });
  }
}

void DeliverCreated(const UnitPtr& object, SubscriptionReader& reader) {
  if (!object) {
    TraceEmptyUnit();
    return;
  }
  Guarded([&] { reader.OnCreated(*object); });
}

void DeliverUpdates(const std::vector<UpdateRecord>& updates, SubscriptionReader& reader) {
  for (const UpdateRecord& update : updates) {
    switch (update.kind) {
      case UpdateRecord::kCreated:
        if (!update.first) break;
        Guarded([&] { reader.OnCreated(*update.first); });
        continue;
      case UpdateRecord::kUpdated:
        if (!update.first || !update.second) break;
        Guarded([&] { reader.OnUpdated(*update.first, *update.second); });
        continue;
      case UpdateRecord::kDeleted:
        if (!update.first) break;
        Guarded([&] { reader.OnDeleted(*update.first); });
        continue;
      default:
        continue;
    }
    TraceEmptyUnit();
  }
}

}  // namespace Dml
