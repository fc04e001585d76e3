// Core storage: a core's reading and writing face over its store stack. Reads (the static content
// of views) run in plain store transactions and hand each object over as a message with only the
// after half; writes run as store-operation batches in core transactions, so every write commit runs
// the triggers and publishes its changes.
//
// Also Dml::Services, the faces a managed core makes over its server core.
#ifndef VELRUN_DML_SERVER_CORE_STORAGE_H_
#define VELRUN_DML_SERVER_CORE_STORAGE_H_

#include <memory>

#include "async/object_queue.h"
#include "dml/client/options/report_specification.h"
#include "dml/message.h"
#include "dml/post_office.h"
#include "dml/server/message_dispatcher.h"
#include "dml/server_core.h"
#include "dml/stores/object_store.h"

namespace Dml {

class DataSource : public Common::NonCopyable {
 public:
  // A reader of the objects `request` selects; nothing is read yet. `request` must outlive it.
  virtual std::unique_ptr<Async::ObjectReader<Message>> OpenReader(const ReportSpecification& request) = 0;
};

class Storage : public DataSource, public ObjectRegistry {};

class StorageProvider : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<Storage> CreateStorage(CommitHandler& commit_handler) = 0;
};

// The store (top of the core's stack) and the factory are borrowed; the storages it makes must not
// outlive them or the commit handler.
class CoreStorageProvider : public StorageProvider {
 public:
  CoreStorageProvider(ObjectStore& store, Por::Construction::UnitFactory& factory) : store_(store), factory_(factory) {}
  // Register stores an object, or carries out an operation definition (a unit carrying "Is" =
  // "Dml::Operation::Definition") all or nothing; Update and Unregister are one update and one
  // delete by pattern. Each write is one batch in one core transaction.
  std::unique_ptr<Storage> CreateStorage(CommitHandler& commit_handler) override;

 private:
  ObjectStore& store_;
  Por::Construction::UnitFactory& factory_;
};

// The four faces of a server core, made at construction and destroyed in reverse order.
class Services : public ServiceAccessor {
 public:
  Services(ServerCore& core, Por::Construction::UnitFactory& factory);
  ~Services() override;

  Por::Construction::UnitFactory& GetUnitFactory() override { return factory_; }
  PostOffice* GetPostOffice() override { return post_office_.get(); }
  ObjectRegistry* GetObjectRegistry() override { return editor_.get(); }
  PostOfficeRegistry* GetPostOfficeRegistry() override { return post_office_registry_.get(); }
  TriggerRegistry* GetTriggerRegistry() override { return trigger_registry_.get(); }

 private:
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<PostOffice> post_office_;
  std::unique_ptr<ObjectRegistry> editor_;
  std::unique_ptr<PostOfficeRegistry> post_office_registry_;
  std::unique_ptr<TriggerRegistry> trigger_registry_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_STORAGE_H_
