// The configurations of SQLite store files: the PRAGMAs of every connection, the settings table
// "Info", the tables of one store name set for either schema, and the decorators a file's database
// is wrapped in.
//
//   scheme               configuration                     schema  SchemaVersion
//   any other            SqliteV1Configuration             first   10000
//   "filteredv1://"      FilteredSqliteV1Configuration     first   15000
//   "sqlite-v2://"       SqliteConfiguration               second  20000
//   "large-sqlite-v2://" LargeSqliteDbConfiguration        second  21000
//
// Every schema statement is repeatable, so CreateSchema runs each time a store is created on a
// file. A configuration holds no data; one instance is shared by everything that serves a file.
#ifndef VELRUN_DML_DB_DB_CONFIGURATION_H_
#define VELRUN_DML_DB_DB_CONFIGURATION_H_

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "data/database.h"
#include "dml/db/table_names.h"

namespace Dml {

class DbConfiguration : public Common::NonCopyable {
 public:
  virtual ~DbConfiguration() = default;
  // Runs the PRAGMAs on a new connection.
  virtual void ConfigureConnection(Data::Connection& connection) = 0;
  // Creates and seeds the settings table (and what else the file needs once).
  virtual void InitializeInfo(Data::Connection& connection) = 0;
  // Creates the tables of one store name set.
  virtual void CreateSchema(Data::Connection& connection, const TableNames& names) = 0;
  // Wraps the file's database.
  virtual std::unique_ptr<Data::Database> DecorateDatabase(std::unique_ptr<Data::Database> database) = 0;
  virtual int SchemaVersion() = 0;
  // True when the stores of this configuration keep what they know of the file in memory, so that
  // one opener at a time may use it (StoreFileLock).
  virtual bool NeedsExclusiveFile() { return false; }
};

// Does nothing; the database stays as it is; version 0.
class EmptyConfiguration : public DbConfiguration {
 public:
  void ConfigureConnection(Data::Connection&) override {}
  void InitializeInfo(Data::Connection&) override {}
  void CreateSchema(Data::Connection&, const TableNames&) override {}
  std::unique_ptr<Data::Database> DecorateDatabase(std::unique_ptr<Data::Database> database) override {
    return database;
  }
  int SchemaVersion() override { return 0; }
};

// Creates the settings table "Info" holding 'version' (SchemaVersion, written once) and
// 'personal_filter_applied' ('0' until the first schema's clean-up ran), in one transaction.
class DBInfoConfiguration : public EmptyConfiguration {
 public:
  void InitializeInfo(Data::Connection& connection) override;
};

// The first schema: one tuple table and the object image table; secret values that older versions
// wrote are removed once per file.
class SqliteV1Configuration : public DBInfoConfiguration {
 public:
  void ConfigureConnection(Data::Connection& connection) override;
  void CreateSchema(Data::Connection& connection, const TableNames& names) override;
  int SchemaVersion() override { return 10000; }
};

// As the first schema, with the unprefixed table of indexed predicates.
class FilteredSqliteV1Configuration : public SqliteV1Configuration {
 public:
  void InitializeInfo(Data::Connection& connection) override;
  int SchemaVersion() override { return 15000; }
};

// The base of the second schema's configurations.
class DefaultConfiguration : public DBInfoConfiguration {};

// The second schema: subjects, predicates (seeded with the built-ins), the tuple table and the
// value tables; the database gains analysis, "murmur" and background checkpointing.
class SqliteConfiguration : public DefaultConfiguration {
 public:
  void ConfigureConnection(Data::Connection& connection) override;
  void CreateSchema(Data::Connection& connection, const TableNames& names) override;
  std::unique_ptr<Data::Database> DecorateDatabase(std::unique_ptr<Data::Database> database) override;
  int SchemaVersion() override { return 20000; }
  bool NeedsExclusiveFile() override { return true; }
};

// As the second schema, with a page cache of a million pages.
class LargeSqliteDbConfiguration : public SqliteConfiguration {
 public:
  void ConfigureConnection(Data::Connection& connection) override;
  int SchemaVersion() override { return 21000; }
};

// The predicates every new file of the second schema knows, with ids 1 to 41 by position. The 41st
// repeats the 34th (".Origin.ParentActivity").
extern const std::array<const char*, 41> BuiltinPredicates;

// Every table, index and view a store of this name makes in a file, on either schema (the second
// schema's readable views come with the empty name).
std::vector<std::string> StoreSchemaObjectNames(const std::string& prefix);

// The tables a file keeps for all its stores: "Info", the first schema's "IndexedPredicate" and the
// scratch tables of the built-in predicates.
extern const std::array<const char*, 4> FileSchemaObjectNames;

// One INSERT per built-in predicate into `table`: "VALUES(<id>, '<text>')" with ids, else
// "VALUES('<text>')".
void InsertBuiltinPredicates(Data::Connection& connection, const std::string& table, bool with_ids);

// Makes sure `prefix` + "IndexedPredicate" holds every built-in predicate, in one transaction;
// texts added by other means stay.
void CreateIndexedPredicates(Data::Connection& connection, const std::string& prefix);

// Files written before Doubles had index rows get them once per store: the Double rows of the
// indexed predicates are copied into NumericTuple and 'double_index_applied:' + `prefix` is
// recorded in "Info", in one transaction.
void AddDoubleIndexRows(Data::Connection& connection, const std::string& prefix);

}  // namespace Dml

#endif  // VELRUN_DML_DB_DB_CONFIGURATION_H_
