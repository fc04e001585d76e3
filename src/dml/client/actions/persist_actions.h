// What happens to an object that a view finds or misses: copy it out, update it to a given object,
// or register the given object only when it is missing. Each action runs an object-processing job
// whose returned handle also owns the processor; the caller keeps it alive until `handler` has been
// called, and the services must outlive it.
#ifndef VELRUN_DML_CLIENT_ACTIONS_PERSIST_ACTIONS_H_
#define VELRUN_DML_CLIENT_ACTIONS_PERSIST_ACTIONS_H_

#include <memory>

#include "dml/client/actions/object_processing.h"
#include "dml/information_desk.h"
#include "por/construction.h"

namespace Dml {
namespace PersistActionsImpl {

// Found: the slot receives a copy of the object (the last one found wins). NotFound: the slot is
// left as it was. Both succeed at once.
class FindPlainObject : public ObjectProcessor {
 public:
  FindPlainObject(std::unique_ptr<Por::Construction::Unit>& slot, Por::Construction::UnitFactory& factory)
      : slot_(slot), factory_(factory) {}
  std::shared_ptr<Async::Job> Found(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> NotFound(Async::ActionHandler& handler) override;

 private:
  std::unique_ptr<Por::Construction::Unit>& slot_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace PersistActionsImpl

namespace Detail {

// Found: updates the stored object to `object` (the packed diff is sent even when it is empty).
// NotFound: registers `object`.
class WriteObject : public ObjectProcessor {
 public:
  WriteObject(UnitPtr object, ObjectRegistry& registry, Por::Construction::UnitFactory& factory)
      : object_(std::move(object)), registry_(registry), factory_(factory) {}
  std::shared_ptr<Async::Job> Found(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> NotFound(Async::ActionHandler& handler) override;

 protected:
  const UnitPtr object_;
  ObjectRegistry& registry_;
  Por::Construction::UnitFactory& factory_;
};

// Found: leaves the stored object as it is.
class StoreNewObject : public WriteObject {
 public:
  using WriteObject::WriteObject;
  std::shared_ptr<Async::Job> Found(const UnitPtr& object, Async::ActionHandler& handler) override;
};

}  // namespace Detail

namespace PersistActions {

std::shared_ptr<Async::Job> FindPlainObject(const ViewSpec& view, PostOffice& office,
                                            std::unique_ptr<Por::Construction::Unit>& slot,
                                            Por::Construction::UnitFactory& factory, Async::ActionHandler& handler);
// Both throw 0xFC000A, before starting anything, for an object without a key.
std::shared_ptr<Async::Job> WriteObject(const UnitPtr& object, PostOffice& office, ObjectRegistry& registry,
                                        Por::Construction::UnitFactory& factory, Async::ActionHandler& handler);
std::shared_ptr<Async::Job> StoreNewObject(const UnitPtr& object, PostOffice& office, ObjectRegistry& registry,
                                           Por::Construction::UnitFactory& factory, Async::ActionHandler& handler);

}  // namespace PersistActions

// An information desk where a post office is expected: reports go to the desk; subscribing, and
// reporting without a desk, fail at once with 0xFC0001.
class InformationDeskAdaptor : public PostOffice {
 public:
  InformationDeskAdaptor() = default;
  explicit InformationDeskAdaptor(InformationDesk* desk) : desk_(desk) {}

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial,
                                        std::unique_ptr<Subscription>& out, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

 private:
  InformationDesk* desk_ = nullptr;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_PERSIST_ACTIONS_H_
