#include "pybind/tol/tol_messages.h"

#include <boost/python/str.hpp>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/token_replacer.h"
#include "common/types.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/guid.h"
#include "pybind/units/unit_class.h"

namespace PyBind {
namespace {

namespace bp = boost::python;
using Common::CatalogueText;
namespace Msg = Common::Msg;

}  // namespace

TolMessage::TolMessage(uint32_t type, const char* name, uint64_t action_id, const Common::GuidTemplate& connection_id,
                       const Common::Guid& activity_id, std::unique_ptr<Por::Construction::Unit> value)
    : MessageBase(type, action_id, connection_id), name_(name), activity_id_(activity_id), value_(std::move(value)) {
  AddAttribute("activity_id", [this] { return GuidToPython(activity_id_); });
  AddAttribute("value", [this] { return ValueObject(); });
}

const Por::View::Unit* TolMessage::GetValue() const {
  if (value_ != nullptr) return value_.get();
  return handle_.IsEmpty() ? nullptr : &handle_.Resolve();
}

void TolMessage::Materialise() const {
  if (value_ == nullptr) return;
  // The record first: capturing the call stack may fail, and the value must not be lost then.
  const UnitMonitorRecord record(kAllocTolMessageValue, GetActionId());
  handle_ = UnitHandle(std::move(value_), record);
}

bp::object TolMessage::ValueObject() const {
  Materialise();
  if (handle_.IsEmpty()) return bp::object();
  return bp::object(Unit(handle_));
}

bp::object TolMessage::Render() const {
  Materialise();
  const Common::WString name = Common::WidenBytes(name_);
  const Common::WString id = Common::GuidToWString(activity_id_);
  const Common::WString action = Common::DecimalWText(GetActionId());
  // The same element forms as the Dml messages.
  if (handle_.IsEmpty())
    return FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlMessageShort), name, id, action));
  bp::object text = FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlMessageOpen), name, id, action));
  text += bp::str(bp::object(Unit(handle_)));
  text += FromWString(Core::FormatTokens(CatalogueText(Msg::PyDmlMessageClose), name));
  return text;
}

}  // namespace PyBind
