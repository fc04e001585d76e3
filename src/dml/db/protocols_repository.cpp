#include "dml/db/protocols_repository.h"

#include "dml/db/memory_object_store.h"

namespace Dml {
namespace Detail {

std::unique_ptr<ObjectStoreType> StaticProtocolsRepository::CreateStoreType(const Common::WString& descriptor) const {
  static const Common::WString kInMemory = u"in-memory://";
  // The scheme ends at the locator's first "://", and the locator at the first "#".
  const bool in_memory = descriptor.compare(0, kInMemory.size(), kInMemory) == 0;
  if (in_memory && descriptor.find(u'#') == Common::WString::npos) return std::make_unique<InMemoryObjectStoreType>();
  return nullptr;
}

}  // namespace Detail
}  // namespace Dml
