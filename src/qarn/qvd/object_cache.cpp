#include "qarn/qvd/object_cache.h"

#include "dml/object_key.h"
#include "por/util/apply_diff.h"

namespace Qarn {
namespace Qvd {

void ObjectCache::Remember(UnitPtr object) {
  const Common::Guid id = Dml::GetObjectId(*object);
  std::lock_guard<std::mutex> hold(mutex_);
  objects_[id] = std::move(object);
}

UnitPtr ObjectCache::Patch(const Common::Guid& id, const Por::View::Unit& patch,
                           Por::Construction::UnitFactory& factory) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  // The entry is never changed in place: readers may still hold the unit it replaces.
  UnitPtr patched(Por::Util::ApplyDiff(*it->second, patch, factory));
  it->second = patched;
  return patched;
}

UnitPtr ObjectCache::Take(const Common::Guid& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  UnitPtr object = std::move(it->second);
  objects_.erase(it);
  return object;
}

size_t ObjectCache::Size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return objects_.size();
}

}  // namespace Qvd
}  // namespace Qarn
