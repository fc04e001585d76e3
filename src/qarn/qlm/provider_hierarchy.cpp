#include "qarn/qlm/provider_hierarchy.h"

namespace Qarn {
namespace Qlm {

std::shared_ptr<const ItemType> ProviderHierarchy::FindType(const std::string& type_id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = types_.find(type_id);
  return found == types_.end() ? nullptr : found->second;
}

void ProviderHierarchy::ForEachType(ItemTypeConsumer& consumer) const {
  std::map<std::string, std::shared_ptr<const ItemType>> types;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    types = types_;
  }
  for (const auto& entry : types) {
    if (consumer.OnItemType(entry.second)) return;
  }
}

void ProviderHierarchy::OnItemType(std::shared_ptr<const ItemType> type) {
  std::string id = type->GetTypeId();
  std::lock_guard<std::mutex> hold(mutex_);
  types_[std::move(id)] = std::move(type);
}

}  // namespace Qlm
}  // namespace Qarn
