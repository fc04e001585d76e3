// Dml::CoreDispatcher: the server core of a local Dml database. It reads the database's
// configuration, builds one managed core per configured store, and answers the ServerCore
// operations for all of them: the editors, post offices and registries it hands out choose the core
// of every request. Dml::CoreRegistry registers, lists and shuts down its cores.
#ifndef VELRUN_DML_SERVER_CORE_DISPATCHER_H_
#define VELRUN_DML_SERVER_CORE_DISPATCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dml/server/core_dispatcher_log.h"
#include "dml/server/core_records.h"
#include "dml/server_core.h"
#include "por/unit_factory.h"

namespace Dml {

class DmlObserverRegistryDispatcher;
class PostOfficeRegistryDispatcher;
class ProtocolsRepository;
class StoreCustomizer;
class TriggerRegistryDispatcher;

class CoreRegistry : public Common::NonCopyable {
 public:
  virtual ~CoreRegistry() = default;
  // Builds the core and returns its id (0, 1, 2, ..., never reused); a "disabled" core is not built
  // and gives 0.
  virtual uint32_t RegisterCore(const std::shared_ptr<CoreConfig>& config) = 0;
  virtual uint32_t RegisterCoreObject(const std::shared_ptr<CoreConfig>& config,
                                      const std::shared_ptr<ServerCore>& core) = 0;
  // The core goes when its last request lets go of it.
  virtual void UnregisterCore(uint32_t id) = 0;
  virtual std::vector<std::shared_ptr<const CoreConfig>> ListCores() = 0;
  virtual void Shutdown() = 0;
};

class CoreDispatcher : public CoreRecordCollection, public CoreRegistry, public ServerCore {
 public:
  // Registers every configured core (the first gets id 0). Fails with 0xFC0001 "Failed to read
  // stores configuration." caused by what went wrong. Customizer and factory must outlive it.
  CoreDispatcher(const Common::WString& configuration, StoreCustomizer& customizer,
                 Por::Construction::UnitFactory& factory);
  ~CoreDispatcher() override;

  // CoreRecordCollection.
  std::shared_ptr<CoreRecord> FindCore(const std::shared_ptr<CoreMatcher>& matcher) override;
  void ForEach(CoreRecordConsumer& consumer) override;

  // CoreRegistry.
  uint32_t RegisterCore(const std::shared_ptr<CoreConfig>& config) override;
  uint32_t RegisterCoreObject(const std::shared_ptr<CoreConfig>& config,
                              const std::shared_ptr<ServerCore>& core) override;
  void UnregisterCore(uint32_t id) override;
  std::vector<std::shared_ptr<const CoreConfig>> ListCores() override;
  // Shuts every core down; the cores stay registered and answer as shut-down cores.
  void Shutdown() override;

  // ServerCore. The objects handed out must not outlive the dispatcher.
  std::unique_ptr<ObjectRegistry> CreateObjectEditor() override;
  std::unique_ptr<PostOffice> CreatePostOffice() override;
  std::unique_ptr<PostOfficeRegistry> CreatePostOfficeRegistry() override;
  std::unique_ptr<TriggerRegistry> CreateTriggerRegistry() override;
  Monitoring::DmlObserverRegistry* GetDmlActivityMonitor() override;

 private:
  uint32_t Record(const std::shared_ptr<CoreConfig>& config, std::shared_ptr<ManagedCore> core);
  std::shared_ptr<CoreRecord> DefaultCore();
  std::map<uint32_t, std::shared_ptr<CoreRecord>> Snapshot();

  const Common::WString configuration_;
  StoreCustomizer& customizer_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<ProtocolsRepository> protocols_;
  std::shared_ptr<CoreDispatcherLogger> logger_;
  std::unique_ptr<PostOfficeRegistryDispatcher> post_office_registry_;
  std::unique_ptr<TriggerRegistryDispatcher> trigger_registry_;
  std::unique_ptr<DmlObserverRegistryDispatcher> observer_registry_;
  // Guards the fields below; held only to change or copy them.
  std::mutex mutex_;
  uint32_t default_id_ = 0;
  bool has_default_ = false;
  uint32_t next_id_ = 0;
  std::map<uint32_t, std::shared_ptr<CoreRecord>> records_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_DISPATCHER_H_
