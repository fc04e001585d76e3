// Building a managed core from its configuration: the store stack over the store type's base store,
// and the core over it.
#include "dml/client/options/pattern_factory.h"
#include "dml/db/db_object_store.h"
#include "dml/db/memory_object_store.h"
#include "dml/db/store_descriptor.h"
#include "dml/server/core_impl.h"
#include "dml/server/core_storage.h"
#include "dml/server/managed_core.h"
#include "dml/server/scoped_core_dispatcher.h"
#include "dml/stores/decorator_stack.h"
#include "dml/stores/object_store.h"
#include "dml/stores/object_store_type.h"
#include "dml/stores/service_context_store.h"
#include "dml/stores/write_back_caching_store.h"
#include "por/string_trait.h"

namespace Dml {

std::shared_ptr<ManagedCore> ManagedCore::Create(const Common::WString& descriptor, StoreCustomizer& customizer,
                                                 std::unique_ptr<ObjectStoreType> type,
                                                 Por::Construction::UnitFactory& factory) {
  std::shared_ptr<ManagedCore> managed(new ManagedCore(factory));
  const bool external = IsExternalSqlDescriptor(descriptor);
  managed->type_ = std::move(type);
  managed->patterns_ = NewPatternFactory();
  std::unique_ptr<ObjectStore> store = managed->type_->CreateStore(factory, *managed->patterns_, std::string());
  store = std::make_unique<ServiceContextObjectStore>(std::move(store));
  if (!external) {
    store = customizer.Customize(std::move(store));
    std::unique_ptr<Por::Construction::Unit> events = factory.CreateComposite();
    Por::Construction::AddStringTrait(*events, Por::NameRef("Is"), u"EventManagement::Event", factory);
    store = MakeWriteBackCachingObjectStore(std::move(store), ObjectPtr(std::move(events)), factory);
    // The in-memory and version-2 stores read items by parent from their indexes.
    const bool decides_inclusion = dynamic_cast<const InMemoryObjectStoreType*>(managed->type_.get()) != nullptr ||
                                   dynamic_cast<const DbObjectStoreType*>(managed->type_.get()) != nullptr;
    store = BuildDecoratorStack(std::move(store), factory, decides_inclusion);
  }
  managed->stack_ = std::move(store);
  CoreStorageProvider provider(*managed->stack_, factory);
  managed->core_ = std::make_shared<CoreImpl>(*managed->patterns_, factory, provider);
  managed->Initialize(!external);
  return managed;
}

}  // namespace Dml
