// Qarn::Qvd::ObjectCache: the last full unit of every object an item subscription has seen, by Dml
// object id. Dml hands an update over as the object's key and a packed diff and a deletion as the
// key alone; the cache turns them back into whole items. Every operation holds the cache's lock
// throughout, so the callbacks of overlapping jobs of one subscription stay consistent.
#ifndef VELRUN_QARN_QVD_OBJECT_CACHE_H_
#define VELRUN_QARN_QVD_OBJECT_CACHE_H_

#include <map>
#include <memory>
#include <mutex>

#include "common/guid.h"
#include "por/unit_factory.h"

namespace Qarn {
namespace Qvd {

using UnitPtr = std::shared_ptr<const Por::View::Unit>;

class ObjectCache : public Common::NonCopyable {
 public:
  // Stores the object under its Dml object id (Dml::GetObjectId, which throws 0xFC000A without a
  // key), replacing an earlier entry.
  void Remember(UnitPtr object);
  // Applies the packed diff to the entry, stores and returns the result; null when there is no
  // entry. A patch that fails throws and leaves the entry as it was.
  UnitPtr Patch(const Common::Guid& id, const Por::View::Unit& patch, Por::Construction::UnitFactory& factory);
  // Removes the entry and returns its unit; null when there is none.
  UnitPtr Take(const Common::Guid& id);
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::map<Common::Guid, UnitPtr> objects_;
};

}  // namespace Qvd
}  // namespace Qarn

#endif  // VELRUN_QARN_QVD_OBJECT_CACHE_H_
