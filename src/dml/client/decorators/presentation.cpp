#include "dml/client/decorators/presentation.h"

#include <exception>

#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "por/util/unit_to_text.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/presentation.cpp");

// The key of the object, kept alive by the object's own reference.
std::shared_ptr<const Por::View::Unit> SharedObjectKey(const std::shared_ptr<const Por::View::Unit>& object) {
  return std::shared_ptr<const Por::View::Unit>(object, &GetObjectKey(*object));
}

void AppendPart(Common::WString& text, Common::Msg::Id part, const Por::View::Unit* unit) {
  if (unit == nullptr) return;
  if (!text.empty()) text += u'\n';
  text += Core::FormatTokens(Common::CatalogueText(part), Por::Util::UnitToText(*unit));
}

}  // namespace

bool PresentationEndpoint::Consume(const Message& message) {
  try {
    if (message.before && message.after) {
      PresentUpdated(message);
    } else if (message.before) {
      PresentDeleted(message);
    } else if (message.after) {
      PresentCreated(message);
    }
  } catch (const Common::Error& error) {
    TraceFailure(message, &error);
  } catch (const std::exception&) {
    TraceFailure(message, nullptr);
  }
  return false;
}

void PresentationEndpoint::PresentCreated(const Message& message) { reader_.OnCreatedShared(message.after); }

void PresentationEndpoint::PresentUpdated(const Message& message) {
  const std::shared_ptr<const Por::View::Unit> diff = message.GetPackedDiff(factory_);
  reader_.OnUpdatedShared(SharedObjectKey(message.before), diff);
}

void PresentationEndpoint::PresentDeleted(const Message& message) {
  reader_.OnDeletedShared(SharedObjectKey(message.before));
}

void PresentationEndpoint::TraceFailure(const Message& message, const Common::Error* caught) const {
  Common::WString input;
  AppendPart(input, Common::Msg::DmlUpdateInputViewSpec, pattern_.get());
  AppendPart(input, Common::Msg::DmlUpdateInputAfter, message.after.get());
  AppendPart(input, Common::Msg::DmlUpdateInputBefore, message.before.get());
  Common::Error detail =
      MakeError(VELRUN_TAG(1), ErrorCode::kSubscriptionUpdate, Common::Msg::DmlSubscriptionUpdateInput, input);
  if (caught != nullptr) detail.SetCause(*caught);
  Common::Error top = caught != nullptr ? MakeError(VELRUN_TAG(2), ErrorCode::kSubscriptionUpdate,
                                                    Common::Msg::DmlSubscriptionCallbackError)
                                        : MakeError(VELRUN_TAG(3), ErrorCode::kSubscriptionUpdate,
                                                    Common::Msg::DmlSubscriptionUpdateError);
  top.SetCause(detail);
  Common::TraceError(4, top);
}

void RawPresentationEndpoint::PresentUpdated(const Message& message) {
  GetReader().OnUpdatedShared(message.before, message.after);
}

void RawPresentationEndpoint::PresentDeleted(const Message& message) { GetReader().OnDeletedShared(message.before); }

PresentationSettings::PresentationSettings(const ViewSpec& view, Por::Construction::UnitFactory& factory)
    : pattern_(view.pattern),
      factory_(&factory),
      full_objects_(view.options && ReportOptions::IsFullObjectNotifications(view.options.get())) {}

std::unique_ptr<PresentationEndpoint> PresentationSettings::MakeEndpoint(SubscriptionReader& reader) const {
  if (full_objects_) return std::make_unique<RawPresentationEndpoint>(reader, pattern_, *factory_);
  return std::make_unique<PresentationEndpoint>(reader, pattern_, *factory_);
}

}  // namespace Dml
