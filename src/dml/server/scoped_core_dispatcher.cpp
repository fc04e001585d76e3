#include "dml/server/scoped_core_dispatcher.h"

#include "dml/server/core_dispatcher.h"
#include "dml/stores/object_store.h"

namespace Dml {
namespace {

class ScopedCoreDispatcherImpl : public ScopedCoreDispatcher {
 public:
  ScopedCoreDispatcherImpl(const Common::WString& configuration, Por::Construction::UnitFactory& factory)
      : customizer_(configuration), dispatcher_(configuration, customizer_, factory) {}

  CoreDispatcher* GetCoreDispatcher() override { return &dispatcher_; }

 private:
  // The dispatcher's cores use the customizer: it goes after them.
  NullStoreCustomizer customizer_;
  CoreDispatcher dispatcher_;
};

}  // namespace

std::unique_ptr<ObjectStore> NullStoreCustomizer::Customize(std::unique_ptr<ObjectStore> store) { return store; }

std::unique_ptr<ScopedCoreDispatcher> MakeScopedCoreDispatcher(const Common::WString& configuration,
                                                               Por::Construction::UnitFactory& factory) {
  return std::make_unique<ScopedCoreDispatcherImpl>(configuration, factory);
}

}  // namespace Dml
