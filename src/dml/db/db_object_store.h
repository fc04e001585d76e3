// The object store of a version-2 store file ("sqlite-v2://", "large-sqlite-v2://") and its type.
//
// Dml::DbObjectStoreType owns the opened file (its shared-connection database) and creates one
// Dml::DbObjectStore per store name, each over its own prefixed tables, which CreateStore makes
// sure exist. A store keeps no objects: every transaction opens a connection (on one file all
// connections share one SQLite connection and one transaction), gets its own tuple store over it,
// begins, and works inside that SQL transaction. What a store keeps between its transactions is
// the predicate dictionary and the id registry, loaded from the file by its first transaction, and
// a page cache widened for a long write (Dml::WriteCacheBoost).
// The type must outlive its stores, and a store its transactions.
#ifndef VELRUN_DML_DB_DB_OBJECT_STORE_H_
#define VELRUN_DML_DB_DB_OBJECT_STORE_H_

#include <memory>
#include <string>

#include "data/database.h"
#include "dml/db/db_configuration.h"
#include "dml/db/db_store_registry.h"
#include "dml/db/one_transaction_store.h"
#include "dml/db/table_names.h"
#include "dml/db/tuple_store.h"
#include "dml/db/v2_command_set.h"
#include "dml/db/write_cache_boost.h"
#include "dml/stores/object_store_type.h"

namespace Dml {

// Makes the tuple store of one transaction over its connection and the store's table names.
// `kept` keeps the store's prepared statements between its transactions.
using TupleStoreFactory = void (*)(std::unique_ptr<TupleStore>& out, Data::Connection& connection,
                                   const TableNames& names, KeptV2Commands& kept);

class DbObjectStore final : public OneTransactionStore {
 public:
  // The database and both factories are borrowed.
  DbObjectStore(const TableNames& names, Data::Database& database, TupleStoreFactory tuple_store_factory,
                Por::Construction::UnitFactory& unit_factory, const PatternFactory& patterns);

 protected:
  // Opens a connection, makes the tuple store and the transaction (into `out`), then begins; once
  // begun, the registry is settled, or loaded on first use. Failures before the transaction exists
  // leave `out` alone; a failed begin or load reaches `handler` with the transaction in `out`.
  std::shared_ptr<Async::Job> CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                Async::ActionHandler& handler) override;

 private:
  class Begun;

  const TableNames names_;
  Data::Database& database_;
  const TupleStoreFactory tuple_store_factory_;
  Por::Construction::UnitFactory& unit_factory_;
  const PatternFactory& patterns_;
  const std::shared_ptr<DbStoreRegistry> registry_ = std::make_shared<DbStoreRegistry>();
  const std::shared_ptr<KeptWriteCache> kept_cache_ = std::make_shared<KeptWriteCache>();
  KeptV2Commands kept_commands_;
};

class DbObjectStoreType final : public ObjectStoreType {
 public:
  // `database` is the opened file (Dml::OpenStoreDatabase with `configuration`).
  DbObjectStoreType(std::unique_ptr<Data::Database> database, std::shared_ptr<DbConfiguration> configuration,
                    TupleStoreFactory tuple_store_factory);

  // Creates the store's missing tables (the schema step; existing rows stay) on a connection that
  // is closed before it returns, then a store over them; errors are thrown. The store tests
  // objects with the pattern factory only for patterns that select every object.
  std::unique_ptr<ObjectStore> CreateStore(Por::Construction::UnitFactory& unit_factory,
                                           const PatternFactory& pattern_factory,
                                           const std::string& prefix) const override;

  Data::Database& Database() const { return *database_; }

 private:
  const std::unique_ptr<Data::Database> database_;
  const std::shared_ptr<DbConfiguration> configuration_;
  const TupleStoreFactory tuple_store_factory_;
};

// The type of a version-2 file at `path`, opened with the configuration (Dml::OpenStoreDatabase)
// and the version-2 tuple store.
std::unique_ptr<ObjectStoreType> OpenDbObjectStoreType(const Common::WString& path,
                                                       std::shared_ptr<DbConfiguration> configuration);

}  // namespace Dml

#endif  // VELRUN_DML_DB_DB_OBJECT_STORE_H_
