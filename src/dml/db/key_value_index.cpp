#include "dml/db/key_value_index.h"

#include <algorithm>

#include "por/util/arrays.h"
#include "por/util/paths.h"
#include "por/util/unit_hash.h"
#include "por/value_type_index.h"

namespace Dml {

void KeyValueIndex::Add(const Common::Guid& id, const Por::View::Unit& object) noexcept {
  ChangeAll(id, object, true);
}

void KeyValueIndex::Remove(const Common::Guid& id, const Por::View::Unit& object) noexcept {
  ChangeAll(id, object, false);
}

void KeyValueIndex::ChangeAll(const Common::Guid& id, const Por::View::Unit& object, bool add) noexcept {
  for (size_t i = 0; i < paths_.size(); ++i) Change(paths_[i], id, object, add);
}

KeyValueIndex::PathIndex* KeyValueIndex::FindPath(const Common::WString& path, bool elements) {
  for (PathIndex& index : paths_) {
    if (index.path == path && index.elements == elements) return &index;
  }
  return nullptr;
}

bool KeyValueIndex::AddPath(const Common::WString& path, bool elements) noexcept {
  try {
    paths_.push_back({path, elements, {}, {}});
    return true;
  } catch (...) {
    return false;
  }
}

void KeyValueIndex::KeepPossibleHolders(const std::vector<KeyLookup>& lookups, std::vector<Common::Guid>& ids,
                                        const KeyLookup* skip) {
  for (const KeyLookup& lookup : lookups) {
    if (&lookup == skip) continue;
    const PathIndex* index = FindPath(lookup.path, lookup.element);
    if (index == nullptr || ids.empty()) continue;
    const uint64_t hash = Por::Util::HashValue(*lookup.value);
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const Common::Guid& id) { return index->ids.count({hash, id}) == 0; }),
              ids.end());
  }
}

bool KeyValueIndex::Collect(PathIndex& index, const Por::View::Unit& value, std::vector<Common::Guid>& ids,
                            size_t most) {
  const uint64_t hash = Por::Util::HashValue(value);
  const auto known = index.common.find(hash);
  if (known != index.common.end() && known->second > most) {
    ids.clear();
    return false;
  }
  for (auto entry = index.ids.lower_bound({hash, Common::Guid()}); entry != index.ids.end() && entry->first == hash;
       ++entry) {
    if (ids.size() == most) {
      // Counted once, then kept in step by Change.
      size_t entries = most;
      for (; entry != index.ids.end() && entry->first == hash; ++entry) ++entries;
      try {
        if (index.common.size() >= kMaxCommonValues) index.common.clear();
        index.common[hash] = entries;
      } catch (...) {
        index.common.clear();
      }
      ids.clear();
      return false;
    }
    ids.push_back(entry->second);
  }
  return true;
}

void KeyValueIndex::Change(PathIndex& index, const Common::Guid& id, const Por::View::Unit& object,
                           bool add) noexcept {
  try {
    const Por::View::Unit* unit = Por::Util::FindUnitAlongPath(index.path, object);
    if (unit == nullptr) return;
    auto change = [&](const Por::View::Unit& value) {
      const uint64_t hash = Por::Util::HashValue(value);
      const bool changed = add ? index.ids.emplace(hash, id).second : index.ids.erase({hash, id}) != 0;
      if (changed && !index.common.empty()) {
        const auto known = index.common.find(hash);
        if (known != index.common.end()) known->second = add ? known->second + 1 : known->second - 1;
      }
      return false;
    };
    if (!index.elements) {
      change(*unit);
    } else if (Por::Util::GetValueTypeIndex(*unit) == Por::Type::kArray) {
      // Elements of one hash share one entry: an object is always added and removed whole.
      auto each = Por::MakeProcessor<const Por::View::Unit>(change);
      Por::Util::ForEachArrayElement(*unit, each);
    }
  } catch (...) {
    paths_.clear();
  }
}

}  // namespace Dml
