// Dml::ManagedCore: one configured core as the core dispatcher holds it: the core's store stack, the
// core itself, its service set and the four facades through which the dispatching objects reach it.
// Every job started through a facade holds the managed core (and so the core and its open store)
// until the job's handle is released, also after the core has been unregistered.
#ifndef VELRUN_DML_SERVER_MANAGED_CORE_H_
#define VELRUN_DML_SERVER_MANAGED_CORE_H_

#include <memory>

#include "dml/server_core.h"
#include "por/unit_factory.h"

namespace Dml {

class ObjectStore;
class ObjectStoreType;
class PatternFactory;
class Services;
class StoreCustomizer;

class ManagedCore : public ServiceAccessor, public std::enable_shared_from_this<ManagedCore> {
 public:
  // Builds the store stack for the descriptor over the type's base store and a core over it, and
  // makes sure the store holds the counter singleton (unless the descriptor is "external-sql://").
  static std::shared_ptr<ManagedCore> Create(const Common::WString& descriptor, StoreCustomizer& customizer,
                                             std::unique_ptr<ObjectStoreType> type,
                                             Por::Construction::UnitFactory& factory);
  // Over a ready-made core, which is shut down (not destroyed) when the managed core goes.
  static std::shared_ptr<ManagedCore> Create(std::shared_ptr<ServerCore> core, Por::Construction::UnitFactory& factory);

  ~ManagedCore() override;

  Por::Construction::UnitFactory& GetUnitFactory() override { return factory_; }
  PostOffice* GetPostOffice() override;
  ObjectRegistry* GetObjectRegistry() override;
  PostOfficeRegistry* GetPostOfficeRegistry() override;
  TriggerRegistry* GetTriggerRegistry() override;

  // The core behind the facades (the dispatcher shuts it down and asks it for its monitor).
  ServerCore& GetCore() const { return *core_; }
  // The store stack the core reaches its objects through (its outermost store); null for a core
  // made elsewhere.
  ObjectStore* GetStore() const { return stack_.get(); }

  struct Facades;

 private:
  explicit ManagedCore(Por::Construction::UnitFactory& factory);
  void Initialize(bool ensure_counter);

  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<PatternFactory> patterns_;
  std::unique_ptr<ObjectStoreType> type_;
  std::unique_ptr<ObjectStore> stack_;
  std::shared_ptr<ServerCore> core_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<Facades> facades_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_MANAGED_CORE_H_
