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
    paths_.push_back({path, elements, {}});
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
                             [&](const Common::Guid& id) { return !index->ids.Contains(hash, id); }),
              ids.end());
  }
}

bool KeyValueIndex::Collect(const PathIndex& index, const Por::View::Unit& value, std::vector<Common::Guid>& ids,
                            size_t most) {
  const uint64_t hash = Por::Util::HashValue(value);
  const size_t count = index.ids.Count(hash);
  if (count > most || ids.size() > most - count) {
    ids.clear();
    return false;
  }
  ids.reserve(ids.size() + count);
  index.ids.ForEach(hash, [&ids](const Common::Guid& id) { ids.push_back(id); });
  return true;
}

void KeyValueIndex::AppendEntries(const PathIndex& index, const Common::Guid& id, const Por::View::Unit& object,
                                  Entries& entries) {
  const Por::View::Unit* unit = Por::Util::FindUnitAlongPath(index.path, object);
  if (unit == nullptr) return;
  if (!index.elements) {
    entries.emplace_back(Por::Util::HashValue(*unit), id);
  } else if (Por::Util::GetValueTypeIndex(*unit) == Por::Type::kArray) {
    // Elements of one hash share one entry: an object is always added and removed whole.
    auto each = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& value) {
      entries.emplace_back(Por::Util::HashValue(value), id);
      return false;
    });
    Por::Util::ForEachArrayElement(*unit, each);
  }
}

void KeyValueIndex::Change(PathIndex& index, const Common::Guid& id, const Por::View::Unit& object,
                           bool add) noexcept {
  try {
    Entries entries;
    AppendEntries(index, id, object, entries);
    for (const auto& entry : entries) {
      if (add) {
        index.ids.Add(entry.first, entry.second);
      } else {
        index.ids.Remove(entry.first, entry.second);
      }
    }
  } catch (...) {
    paths_.clear();
  }
}

}  // namespace Dml
