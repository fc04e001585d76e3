#include "tol/history/activity_writer.h"

#include <utility>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/object_key.h"
#include "por/base_object.h"
#include "por/object_properties.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "tol/history/activity.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

const Por::NameRef kSourceMachine("__source_machine");

// Sets the property, declared by the record's class or not.
void Assign(Por::Construction::Unit& record, const Por::NameRef& name, const Por::View::Unit& value,
            Por::Construction::UnitFactory& factory) {
  if (Por::Util::FindProperty(record, name) == nullptr) {
    Por::Util::AddPropertyCopy(record, name, value, factory);
    return;
  }
  Por::Util::ClearPropertyNilTrait(record, name);
  Por::Modification::SetPropertySievingIsEmpty(&value, record, name, factory);
}

}  // namespace

Common::Error ActivityWriter::Start(const Common::Guid& id, const Common::Guid& source_machine) {
  std::unique_ptr<Por::Construction::Unit> record = Activity(factory_).CreateUnit();
  Assign(*record, Activity::IDProperty(), *factory_.CreateGuid(id), factory_);
  Assign(*record, Activity::StateProperty(), *factory_.CreateDWord(1), factory_);
  if (source_machine != Common::Guid()) Assign(*record, kSourceMachine, *factory_.CreateGuid(source_machine), factory_);
  const Dml::UnitPtr object(std::move(record));
  Async::ActionAdaptor registration([&](Async::ActionHandler& handler) { return editor_->Register(object, handler); });
  if (Common::Error error = Async::ExecuteSync(registration)) return error;
  std::lock_guard<std::mutex> hold(mutex_);
  records_[id] = object;
  return Common::Error();
}

bool ActivityWriter::Has(const Common::Guid& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_.count(id) != 0;
}

bool ActivityWriter::Update(const Common::Guid& id, const std::map<std::string, Dml::UnitPtr>& changes,
                            Common::Error& error) {
  Dml::UnitPtr old;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = records_.find(id);
    if (found == records_.end()) return false;
    old = found->second;
  }
  std::unique_ptr<Por::Construction::Unit> record = Por::Util::CopyUnit(*old, factory_);
  for (const auto& [name, value] : changes) Assign(*record, Por::NameRef(name), *value, factory_);
  const Dml::UnitPtr updated(std::move(record));
  const Dml::UnitPtr key(Por::Util::CopyUnit(Dml::GetObjectKey(*updated), factory_));
  const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*old, *updated, factory_));
  Async::ActionAdaptor update([&](Async::ActionHandler& handler) { return editor_->Update(key, diff, handler); });
  error = Async::ExecuteSync(update);
  if (error) return true;
  std::lock_guard<std::mutex> hold(mutex_);
  records_[id] = updated;
  return true;
}

bool ActivityWriter::Complete(const Common::Guid& id, const Dml::UnitPtr& result, const Common::Error& failure,
                              Common::Error& error) {
  std::map<std::string, Dml::UnitPtr> changes;
  changes["State"] = Dml::UnitPtr(factory_.CreateDWord(5));
  changes["CompletionResult"] = Dml::UnitPtr(factory_.CreateError(failure));
  if (result != nullptr) changes["Result"] = result;
  return Update(id, changes, error);
}

void ActivityWriter::Forget(const Common::Guid& id) {
  Dml::UnitPtr record;  // freed outside the lock
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = records_.find(id);
  if (found == records_.end()) return;
  record = std::move(found->second);
  records_.erase(found);
}

size_t ActivityWriter::Count() {
  std::lock_guard<std::mutex> hold(mutex_);
  return records_.size();
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
