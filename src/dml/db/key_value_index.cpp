#include "dml/db/key_value_index.h"

#include "por/util/paths.h"
#include "por/util/unit_hash.h"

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

const KeyValueIndex::PathIndex* KeyValueIndex::FindPath(const Common::WString& path) const {
  for (const PathIndex& index : paths_) {
    if (index.path == path) return &index;
  }
  return nullptr;
}

bool KeyValueIndex::AddPath(const Common::WString& path) noexcept {
  try {
    paths_.push_back({path, {}});
    return true;
  } catch (...) {
    return false;
  }
}

bool KeyValueIndex::Collect(const PathIndex& index, const Por::View::Unit& value, std::vector<Common::Guid>& ids,
                            size_t most) const {
  const uint64_t hash = Por::Util::HashValue(value);
  for (auto entry = index.ids.lower_bound({hash, Common::Guid()}); entry != index.ids.end() && entry->first == hash;
       ++entry) {
    if (ids.size() == most) {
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
    const uint64_t hash = Por::Util::HashValue(*unit);
    if (add) {
      index.ids.emplace(hash, id);
    } else {
      index.ids.erase({hash, id});
    }
  } catch (...) {
    paths_.clear();
  }
}

}  // namespace Dml
