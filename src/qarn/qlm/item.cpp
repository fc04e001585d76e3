#include "qarn/qlm/item.h"

#include <algorithm>

#include "common/message_catalogue.h"
#include "fs/file_errors.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "por/unit_value.h"
#include "qarn/qlm/errors.h"

namespace Qarn {
namespace Qlm {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("qarn/qlm/item.cpp");

UnitPtr Share(std::unique_ptr<Por::Construction::Unit> unit) { return UnitPtr(std::move(unit)); }

}  // namespace

const char kErrorItemInfoAttribute[] = "ErrorItemInfo";
const char kDataRequiredTypeId[] = "zoq::smb::data_required";

ItemType::ItemType(std::string type_id, std::vector<std::string> parent_types,
                   std::unique_ptr<Por::Construction::Unit> extensions)
    : type_id_(std::move(type_id)), parent_types_(std::move(parent_types)), extensions_(Share(std::move(extensions))) {}

bool ItemType::HasParentType(const std::string& type_id) const {
  return std::find(parent_types_.begin(), parent_types_.end(), type_id) != parent_types_.end();
}

ReadOnlyItem::ReadOnlyItem(ItemKey key, Common::WString name, std::vector<ItemKey> parents,
                           Common::WString display_name, std::unique_ptr<Por::Construction::Unit> attributes)
    : key_(std::move(key)),
      name_(std::move(name)),
      parents_(std::move(parents)),
      display_name_(std::move(display_name)),
      attributes_(Share(std::move(attributes))) {}

ReadOnlyItem::ReadOnlyItem(const ReadOnlyItem& other)
    : Item(),
      key_(other.key_),
      name_(other.name_),
      parents_(other.parents_),
      display_name_(other.display_name_),
      attributes_(other.attributes_) {}

std::unique_ptr<Item> ReadOnlyItem::Clone() const { return std::make_unique<ReadOnlyItem>(*this); }

ItemErrorInfo GetItemErrorInfo(const Item& item) {
  ItemErrorInfo info;
  if (const UnitPtr attributes = item.GetAttributes()) {
    Por::Util::WithRequiredComposite(*attributes, [&](const Por::View::CompositeValue& value) {
      auto take = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        const Por::View::Unit& unit = property.GetUnit();
        if (Por::Util::GetValueTypeIndex(unit) == Por::Type::kError) {
          info = Por::Util::GetUnitValue<Common::Error>(unit);
        }
        return true;
      });
      value.Find(kErrorItemInfoAttribute, take);
    });
  }
  if (!info && item.GetKey().GetTypeId() == kDataRequiredTypeId) {
    info = fs_error::make(VELRUN_TAG(1), fs_error::kAccessDenied);
  }
  return info;
}

void ThrowIfErrorItem(Common::LineTag tag, const Item& item) {
  ItemErrorInfo info = GetItemErrorInfo(item);
  if (!info) return;
  Common::Error error = Common::Error::CreateWithText(
      tag, ErrorCode::kErrorItem, Common::MessageCatalogue::Wide(Common::Msg::QlmErrorItemAborted));
  error.SetCause(*info);
  throw error;
}

}  // namespace Qlm
}  // namespace Qarn
