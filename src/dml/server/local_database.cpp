#include "dml/server/local_database.h"

#include "dml/server/core_dispatcher.h"

namespace Dml {
namespace {

// Shares `object` so that its deleter also holds the dispatcher, which goes after the object.
template <class T>
std::shared_ptr<T> HoldingDispatcher(std::unique_ptr<T> object, std::shared_ptr<ScopedCoreDispatcher> dispatcher) {
  T* raw = object.release();
  return std::shared_ptr<T>(raw, [dispatcher = std::move(dispatcher)](T* p) mutable {
    delete p;
    dispatcher.reset();
  });
}

}  // namespace

LocalDatabase OpenLocalDatabase(const Common::WString& configuration, Por::Construction::UnitFactory& factory) {
  LocalDatabase database;
  database.dispatcher = MakeScopedCoreDispatcher(configuration, factory);
  CoreDispatcher& dispatcher = *database.dispatcher->GetCoreDispatcher();
  database.editor = HoldingDispatcher(dispatcher.CreateObjectEditor(), database.dispatcher);
  database.post_office = HoldingDispatcher(dispatcher.CreatePostOffice(), database.dispatcher);
  return database;
}

}  // namespace Dml
