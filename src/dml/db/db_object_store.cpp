#include "dml/db/db_object_store.h"

#include <utility>

#include "dml/db/db_store_transaction.h"
#include "dml/db/db_tuple_store.h"
#include "dml/db/open_store_database.h"
#include "dml/db/shared_connection.h"
#include "dml/dml_error.h"

namespace Dml {

// The Begin's completion: readies the registry before the caller learns that the transaction has
// begun. Keeps itself until then.
class DbObjectStore::Begun final : public Async::ActionHandler {
 public:
  static std::shared_ptr<Async::Job> Start(Data::Connection& connection, DbStoreTransaction& transaction,
                                           Async::ActionHandler& target) {
    auto begun = std::shared_ptr<Begun>(new Begun(transaction, target));
    begun->self_ = begun;
    try {
      return connection.Begin(*begun);
    } catch (...) {
      begun->OnCompletion(CaughtError());
      return nullptr;
    }
  }

  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<Begun> keep = std::move(self_);
    if (!result) {
      try {
        transaction_.PrepareRegistry();
      } catch (...) {
        result = CaughtError();
      }
    }
    target_.OnCompletion(std::move(result));
  }

 private:
  Begun(DbStoreTransaction& transaction, Async::ActionHandler& target) : transaction_(transaction), target_(target) {}

  DbStoreTransaction& transaction_;
  Async::ActionHandler& target_;
  std::shared_ptr<Begun> self_;
};

DbObjectStore::DbObjectStore(const TableNames& names, Data::Database& database, TupleStoreFactory tuple_store_factory,
                             Por::Construction::UnitFactory& unit_factory, const PatternFactory& patterns)
    : names_(names),
      database_(database),
      tuple_store_factory_(tuple_store_factory),
      unit_factory_(unit_factory),
      patterns_(patterns) {}

std::shared_ptr<Async::Job> DbObjectStore::CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                             Async::ActionHandler& handler) {
  DbStoreTransaction* transaction = nullptr;
  std::shared_ptr<Data::Connection> connection;
  try {
    connection = database_.Open();
    std::unique_ptr<TupleStore> tuple_store;
    tuple_store_factory_(tuple_store, *connection, names_, kept_commands_);
    auto* shared_database = dynamic_cast<SharedConnectionDatabase*>(&database_);
    auto made = std::make_unique<DbStoreTransaction>(connection, std::move(tuple_store), registry_, unit_factory_,
                                                     patterns_, shared_database != nullptr ? shared_database->Shared() : nullptr,
                                                     kept_cache_);
    transaction = made.get();
    out = std::move(made);
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  return Begun::Start(*connection, *transaction, handler);
}

DbObjectStoreType::DbObjectStoreType(std::unique_ptr<Data::Database> database,
                                     std::shared_ptr<DbConfiguration> configuration,
                                     TupleStoreFactory tuple_store_factory)
    : database_(std::move(database)),
      configuration_(std::move(configuration)),
      tuple_store_factory_(tuple_store_factory) {}

std::unique_ptr<ObjectStore> DbObjectStoreType::CreateStore(Por::Construction::UnitFactory& unit_factory,
                                                            const PatternFactory& pattern_factory,
                                                            const std::string& prefix) const {
  const TableNames names(prefix);
  {
    std::unique_ptr<Data::Connection> connection = database_->Open();
    configuration_->CreateSchema(*connection, names);
    connection->Close();
  }
  return std::make_unique<DbObjectStore>(names, *database_, tuple_store_factory_, unit_factory, pattern_factory);
}

std::unique_ptr<ObjectStoreType> OpenDbObjectStoreType(const Common::WString& path,
                                                       std::shared_ptr<DbConfiguration> configuration) {
  std::unique_ptr<Data::Database> database = OpenStoreDatabase(path, configuration);
  return std::make_unique<DbObjectStoreType>(std::move(database), std::move(configuration), &DbTupleStore::Create);
}

}  // namespace Dml
