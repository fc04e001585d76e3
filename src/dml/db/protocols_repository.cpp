#include "dml/db/protocols_repository.h"

#include "dml/db/memory_object_store.h"
#include "dml/db/store_descriptor.h"
#include "dml/stores/composite_store_type.h"

namespace Dml {
namespace Detail {

std::unique_ptr<ObjectStoreType> StaticProtocolsRepository::CreateStoreType(const Common::WString& descriptor) const {
  const StoreDescriptor parsed = StoreDescriptor::Parse(descriptor);
  std::unique_ptr<ObjectStoreType> base;
  if (parsed.scheme == u"in-memory://") base = std::make_unique<InMemoryObjectStoreType>();
  if (base == nullptr) return nullptr;
  return MakeObjectStoreType(descriptor, std::move(base));
}

}  // namespace Detail
}  // namespace Dml
