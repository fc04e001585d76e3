#include "por/util/property_batch.h"

#include <algorithm>

#include "por/in_memory_unit.h"

namespace Por {
namespace Util {

void PropertyBatch::StoreInto(Construction::CompositeValue& composite, Construction::UnitFactory& factory) {
  auto less = [](const Entry& a, const Entry& b) { return NameRef::Less(a.name, b.name); };
  if (!std::is_sorted(entries_.begin(), entries_.end(), less)) std::stable_sort(entries_.begin(), entries_.end(), less);
  std::vector<std::unique_ptr<Construction::Property>> properties;
  properties.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Of several entries of one name the last one stays.
    if (i + 1 < entries_.size() && entries_[i + 1].name == entries_[i].name) continue;
    properties.push_back(factory.CreateProperty(entries_[i].name, std::move(entries_[i].unit)));
  }
  entries_.clear();
  if (auto* holder = dynamic_cast<CompositeValueHolder*>(&composite)) {
    holder->SetSorted(properties);
    return;
  }
  for (std::unique_ptr<Construction::Property>& property : properties) composite.Set(std::move(property));
}

}  // namespace Util
}  // namespace Por
