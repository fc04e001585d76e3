// The dispatching faces of a core dispatcher: an object editor, a post office, a post-office
// registry and a trigger registry that choose, for every call, the core that serves it and forward
// the call unchanged to that core's facade. The two registries hand out ids of their own (1, 2, ...)
// and remember the core and the core's id behind each.
//
// Errors of choosing the core (0xFC0026 for two matching cores, no default core, an object without a
// key) are thrown from the call: no job starts and the handler is not called.
#ifndef VELRUN_DML_SERVER_CORE_DISPATCHERS_H_
#define VELRUN_DML_SERVER_CORE_DISPATCHERS_H_

#include <memory>

#include "dml/server/core_dispatcher_log.h"
#include "dml/server/core_records.h"
#include "dml/server/index_mapper.h"
#include "dml/server_core.h"
#include "por/unit_factory.h"

namespace Dml {

class CoreRecordSelector : public Common::NonCopyable {
 public:
  explicit CoreRecordSelector(CoreRecordCollection& records) : records_(records) {}

 protected:
  std::shared_ptr<CoreRecord> SelectByUnit(const Por::View::Unit& unit) const;
  std::shared_ptr<CoreRecord> SelectBySpec(const ViewSpec& view) const;
  std::shared_ptr<CoreRecord> SelectByIndex(uint32_t core_id) const;

 private:
  CoreRecordCollection& records_;
};

// Objects go to the core of their key's type; an operation definition to the core of the classes its
// "Type" traits name; updates and deletes to the core of the pattern's type.
class ObjectRegistryDispatcher : public ObjectRegistry, public CoreRecordSelector {
 public:
  ObjectRegistryDispatcher(CoreRecordCollection& records, Por::Construction::UnitFactory& factory,
                           std::shared_ptr<CoreDispatcherLogger> logger);

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override;

 private:
  Por::Construction::UnitFactory& factory_;
  const std::shared_ptr<CoreDispatcherLogger> logger_;
};

class PostOfficeDispatcher : public PostOffice, public CoreRecordSelector {
 public:
  PostOfficeDispatcher(CoreRecordCollection& records, std::shared_ptr<CoreDispatcherLogger> logger);

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<CoreDispatcherLogger> logger_;
};

// Register writes the new id to `id` at once; the core's refusal forgets it and reaches the handler
// as 0xFC002A with the core's error as cause. Unregister of an id the table does not hold completes
// with 0xFC002A at once. An id must not be unregistered before its registration has completed.
class PostOfficeRegistryDispatcher : public PostOfficeRegistry, public IndexMapper, public CoreRecordSelector {
 public:
  PostOfficeRegistryDispatcher(CoreRecordCollection& records, std::shared_ptr<CoreDispatcherLogger> logger);

  std::shared_ptr<Async::Job> Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<CoreDispatcherLogger> logger_;
};

class TriggerRegistryDispatcher : public TriggerRegistry, public IndexMapper, public CoreRecordSelector {
 public:
  TriggerRegistryDispatcher(CoreRecordCollection& records, std::shared_ptr<CoreDispatcherLogger> logger);

  std::shared_ptr<Async::Job> Register(const ViewSpec& view, std::shared_ptr<Trigger> trigger, uint32_t& id,
                                       Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(uint32_t id, Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<CoreDispatcherLogger> logger_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_DISPATCHERS_H_
