#include "pybind/dml/dml_messages.h"

#include <boost/python/str.hpp>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/token_replacer.h"
#include "common/types.h"
#include "dml/object_key.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/guid.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_messages.cpp");

namespace bp = boost::python;
using Common::CatalogueText;
namespace Msg = Common::Msg;

Common::Guid IdOfKey(const std::shared_ptr<const Por::View::Unit>& key) {
  if (key == nullptr)
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorInvalidArgument,
                                        Common::MessageCatalogue::Wide(Msg::PyInvalidArgument));
  return Dml::GetIdByKey(*key);
}

// A unit that others hold too (the store, the message's other unit) is registered as shared.
UnitHandle::Sharing SharingOf(const std::shared_ptr<const Por::View::Unit>& unit) {
  return unit.use_count() == 1 ? UnitHandle::Sharing::kOwned : UnitHandle::Sharing::kShared;
}

}  // namespace

DmlMessageBase::DmlMessageBase(uint32_t type, uint64_t action_id, const Common::GuidTemplate& connection_id,
                               std::shared_ptr<const Por::View::Unit> key,
                               std::shared_ptr<const Por::View::Unit> payload, const char* payload_attribute)
    : MessageBase(type, action_id, connection_id),
      object_id_(IdOfKey(key)),
      key_(std::move(key)),
      payload_(std::move(payload)) {
  AddAttribute("id", [this] { return GuidToPython(object_id_); });
  AddAttribute("key", [this] { return KeyObject(); });
  if (payload_attribute != nullptr) AddAttribute(payload_attribute, [this] { return PayloadObject(); });
}

void DmlMessageBase::Materialise() const {
  // The records first: capturing the call stack may fail, and the units must not be lost then.
  if (key_ != nullptr) {
    const UnitMonitorRecord record(kAllocDmlMessageKey, GetActionId());
    const UnitHandle::Sharing sharing = SharingOf(key_);
    key_handle_ = UnitHandle(std::move(key_), record, sharing);
  }
  if (payload_ != nullptr) {
    const UnitMonitorRecord record(kAllocDmlMessageObject, GetActionId());
    const UnitHandle::Sharing sharing = SharingOf(payload_);
    payload_handle_ = UnitHandle(std::move(payload_), record, sharing);
  }
}

bp::object DmlMessageBase::KeyObject() const {
  Materialise();
  return bp::object(Unit(key_handle_));
}

bp::object DmlMessageBase::PayloadObject() const {
  Materialise();
  return bp::object(Unit(payload_handle_));
}

bp::object DmlMessageBase::Render() const {
  Materialise();
  const Common::WString name = Common::WidenBytes(GetName());
  const Common::WString id = Common::GuidToWString(object_id_);
  const Common::WString action = Common::DecimalWText(GetActionId());
  if (payload_handle_.IsEmpty())
    return FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlMessageShort), name, id, action));
  bp::object text = FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlMessageOpen), name, id, action));
  text += bp::str(bp::object(Unit(payload_handle_)));
  text += FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlMessageClose), name));
  return text;
}

bp::object DmlReportCompletionMessage::Render() const {
  return FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlReportCompletion), Common::DecimalWText(GetActionId())));
}

}  // namespace PyBind
