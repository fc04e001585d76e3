#include "dml/server/core_dispatcher.h"

#include <utility>

#include "dml/db/protocols_repository.h"
#include "dml/dml_error.h"
#include "dml/server/core_config_reader.h"
#include "dml/server/core_dispatchers.h"
#include "dml/server/managed_core.h"
#include "dml/server/observer_registry_dispatcher.h"
#include "dml/stores/object_store_type.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/core_dispatcher.cpp");

void RequireConfig(const std::shared_ptr<CoreConfig>& config) {
  if (!config) throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlEmptyCoreConfiguration);
}

// The proxies CreatePostOfficeRegistry and CreateTriggerRegistry hand out: all share the
// dispatcher's one registry and so one id space.
class PostOfficeRegistryProxy : public PostOfficeRegistry {
 public:
  explicit PostOfficeRegistryProxy(PostOfficeRegistry& target) : target_(target) {}
  std::shared_ptr<Async::Job> Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                       Async::ActionHandler& handler) override {
    return target_.Register(zone, office, id, handler);
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override {
    return target_.Unregister(id, handler);
  }

 private:
  PostOfficeRegistry& target_;
};

class TriggerRegistryProxy : public TriggerRegistry {
 public:
  explicit TriggerRegistryProxy(TriggerRegistry& target) : target_(target) {}
  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override {
    return target_.Register(view, std::move(trigger), id, handler);
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override {
    return target_.Unregister(id, handler);
  }

 private:
  TriggerRegistry& target_;
};

}  // namespace

CoreDispatcher::CoreDispatcher(const Common::WString& configuration, StoreCustomizer& customizer,
                               Por::Construction::UnitFactory& factory)
    : configuration_(configuration),
      customizer_(customizer),
      factory_(factory),
      protocols_(std::make_unique<Detail::StaticProtocolsRepository>()),
      logger_(MakeCoreDispatcherLogger()) {
  RegisterConfiguredCores(configuration_, &factory_,
                          [this](const std::shared_ptr<CoreConfig>& config) { RegisterCore(config); });
  logger_->Log("CoreDispatcher::Init");
  observer_registry_ = std::make_unique<DmlObserverRegistryDispatcher>(*this, logger_);
  post_office_registry_ = std::make_unique<PostOfficeRegistryDispatcher>(*this, logger_);
  trigger_registry_ = std::make_unique<TriggerRegistryDispatcher>(*this, logger_);
}

CoreDispatcher::~CoreDispatcher() {
  // The monitors are process-wide: observers registered through this dispatcher leave with it.
  if (observer_registry_) observer_registry_->UnregisterAll();
  std::map<uint32_t, std::shared_ptr<CoreRecord>> records;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    records.swap(records_);
  }
}

uint32_t CoreDispatcher::RegisterCore(const std::shared_ptr<CoreConfig>& config) {
  RequireConfig(config);
  if (config->role == CoreConfig::kDisabled) return 0;
  std::unique_ptr<ObjectStoreType> type = protocols_->CreateStoreType(config->descriptor);
  if (!type) {
    throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlCannotCreateStoreType, config->descriptor);
  }
  return Record(config, ManagedCore::Create(config->descriptor, customizer_, std::move(type), factory_));
}

uint32_t CoreDispatcher::RegisterCoreObject(const std::shared_ptr<CoreConfig>& config,
                                            const std::shared_ptr<ServerCore>& core) {
  RequireConfig(config);
  return Record(config, ManagedCore::Create(core, factory_));
}

uint32_t CoreDispatcher::Record(const std::shared_ptr<CoreConfig>& config, std::shared_ptr<ManagedCore> core) {
  RequireConfig(config);
  std::shared_ptr<CoreRecord> record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (config->role == CoreConfig::kDefault && has_default_) throw MakeSecondDefaultCoreError();
    record = std::make_shared<CoreRecord>(next_id_++, std::move(core), config);
    records_.emplace(record->id, record);
    if (config->role == CoreConfig::kDefault) {
      default_id_ = record->id;
      has_default_ = true;
    }
  }
  logger_->LogCore("CoreDispatcher::Register new core", record);
  CoreRecordAction nothing([](const std::shared_ptr<CoreRecord>&) {});
  ForEach(nothing);
  return record->id;
}

void CoreDispatcher::UnregisterCore(uint32_t id) {
  logger_->LogIndex("CoreDispatcher::Unregister core", id);
  std::shared_ptr<CoreRecord> released;  // goes outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(id);
  if (found == records_.end()) return;
  released = std::move(found->second);
  records_.erase(found);
  if (id == default_id_) {
    default_id_ = 0;
    has_default_ = false;
  }
}

std::vector<std::shared_ptr<const CoreConfig>> CoreDispatcher::ListCores() {
  std::vector<std::shared_ptr<const CoreConfig>> configs;
  CoreRecordAction collect([&](const std::shared_ptr<CoreRecord>& record) {
    configs.push_back(record->config);
  });
  ForEach(collect);
  return configs;
}

void CoreDispatcher::Shutdown() {
  logger_->Log("CoreDispatcher::Shutdown");
  CoreRecordAction shutdown([](const std::shared_ptr<CoreRecord>& record) { record->core->GetCore().Shutdown(); });
  ForEach(shutdown);
}

std::map<uint32_t, std::shared_ptr<CoreRecord>> CoreDispatcher::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void CoreDispatcher::ForEach(CoreRecordConsumer& consumer) {
  logger_->Log("CoreDispatcher::For each action");
  for (const auto& [id, record] : Snapshot()) consumer.OnCoreRecord(record);
}

std::shared_ptr<CoreRecord> CoreDispatcher::FindCore(const std::shared_ptr<CoreMatcher>& matcher) {
  logger_->Log("CoreDispatcher::For each action");
  // Matchers only read the records: they run under the lock, with no copy of the table per write.
  std::shared_ptr<CoreRecord> record;
  {
    CoreRecordFinder finder(matcher);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, entry] : records_) finder.OnCoreRecord(entry);
    record = finder.Found();
  }
  if (record == nullptr) record = DefaultCore();
  logger_->LogCore("CoreDispatcher::Found core", record);
  return record;
}

std::shared_ptr<CoreRecord> CoreDispatcher::DefaultCore() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = records_.find(default_id_);
  if (found == records_.end()) throw MakeError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::DmlNoDefaultCore);
  return found->second;
}

std::unique_ptr<ObjectRegistry> CoreDispatcher::CreateObjectEditor() {
  logger_->Log("CoreDispatcher::CreateObjectEditor");
  return std::make_unique<ObjectRegistryDispatcher>(*this, factory_, logger_);
}

std::unique_ptr<PostOffice> CoreDispatcher::CreatePostOffice() {
  logger_->Log("CoreDispatcher::CreatePostOffice");
  return std::make_unique<PostOfficeDispatcher>(*this, logger_);
}

std::unique_ptr<PostOfficeRegistry> CoreDispatcher::CreatePostOfficeRegistry() {
  logger_->Log("CoreDispatcher::CreatePostOfficeRegistry");
  return std::make_unique<PostOfficeRegistryProxy>(*post_office_registry_);
}

std::unique_ptr<TriggerRegistry> CoreDispatcher::CreateTriggerRegistry() {
  logger_->Log("CoreDispatcher::CreateTriggerRegistry");
  return std::make_unique<TriggerRegistryProxy>(*trigger_registry_);
}

Monitoring::DmlObserverRegistry* CoreDispatcher::GetDmlActivityMonitor() {
  logger_->Log("CoreDispatcher::GetDmlActivityMonitor");
  return observer_registry_.get();
}

}  // namespace Dml
