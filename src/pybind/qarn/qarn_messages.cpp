#include "pybind/qarn/qarn_messages.h"

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/token_replacer.h"
#include "pybind/qarn/item_key.h"
#include "pybind/qarn/items.h"
#include "pybind/qarn/qarn_view.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/guid.h"
#include "qarn/qlm/key_text.h"

namespace PyBind {
namespace {

namespace bp = boost::python;
using Common::CatalogueText;
namespace Msg = Common::Msg;

const char* NameOf(uint32_t type) {
  switch (type) {
    case kMessageQarnReport:
      return "item-report";
    case kMessageQarnCreate:
      return "item-create";
    case kMessageQarnUpdate:
      return "item-update";
    default:
      return "item-delete";
  }
}

}  // namespace

QarnMessage::QarnMessage(uint32_t type, uint64_t action_id, const Common::Guid& connection_id,
                         std::shared_ptr<const Qarn::Qlm::Item> item)
    : MessageBase(type, action_id, connection_id),
      key_(item->GetKey()),
      id_(GetItemKeyDigest(key_)),
      item_(std::move(item)) {
  AddAttributes();
}

QarnMessage::QarnMessage(uint64_t action_id, const Common::Guid& connection_id, const Qarn::Qlm::ItemKey& deleted)
    : MessageBase(kMessageQarnDelete, action_id, connection_id), key_(deleted), id_(GetItemKeyDigest(key_)) {
  AddAttributes();
}

void QarnMessage::AddAttributes() {
  AddAttribute("id", [this] { return GuidToPython(id_); });
  AddAttribute("key", [this] { return ItemKeyToPython(key_); });
  AddAttribute("item", [this] { return item_ != nullptr ? ItemToPython(item_) : bp::object(); });
}

bp::object QarnMessage::Render() const {
  const Common::WString name = Common::WidenBytes(NameOf(GetTypeId()));
  // The element form of the Dml messages.
  Common::WString text = Core::FormatTokens(CatalogueText(Msg::PyDmlMessageOpen), name, Common::GuidToWString(id_),
                                            Common::DecimalWText(GetActionId()));
  text += item_ != nullptr ? FormatItemText(*item_) : u"    " + Qarn::Qlm::FormatText(key_);
  text += Core::FormatTokens(CatalogueText(Msg::PyDmlMessageClose), name);
  return FromWString(text);
}

bp::object QarnReportCompletionMessage::Render() const {
  return FromWString(
      Core::FormatTokens(CatalogueText(Msg::PyQarnReportCompletion), Common::DecimalWText(GetActionId())));
}

bool QarnMessageSink::OnItem(std::unique_ptr<Qarn::Qlm::Item> item) {
  if (report_mode_ == kQarnReportAsCreated)
    PostItem(kMessageQarnCreate, std::move(item));
  else if (report_mode_ == kQarnReportAsReport)
    PostItem(kMessageQarnReport, std::move(item));
  return false;
}

void QarnMessageSink::OnItemCreated(std::unique_ptr<Qarn::Qlm::Item> item) { PostItem(kMessageQarnCreate, std::move(item)); }

void QarnMessageSink::OnItemUpdated(std::unique_ptr<Qarn::Qlm::Item> item) { PostItem(kMessageQarnUpdate, std::move(item)); }

void QarnMessageSink::OnItemDeleted(const Qarn::Qlm::ItemReference& item) {
  Deliver(std::make_shared<QarnMessage>(action_id_, connection_id_, item.key));
}

void QarnMessageSink::DeliverReportCompletion() {
  Deliver(std::make_shared<QarnReportCompletionMessage>(action_id_, connection_id_));
}

void QarnMessageSink::PostItem(uint32_t type, std::unique_ptr<Qarn::Qlm::Item> item) {
  if (item == nullptr) return;
  Deliver(std::make_shared<QarnMessage>(type, action_id_, connection_id_, std::shared_ptr<const Qarn::Qlm::Item>(std::move(item))));
}

void QarnMessageSink::Deliver(MessagePtr message) {
  if (poster_ != nullptr)
    poster_->Post(std::move(message));
  else
    registry_->Deliver(messenger_id_, message);
}

}  // namespace PyBind
