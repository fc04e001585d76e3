#include "dml/db/db_configuration.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "data/sqlite/analyzing.h"
#include "data/sqlite/checkpointing.h"
#include "data/sqlite/extensions.h"
#include "data/sqlite/facade.h"
#include "data/sqlite/murmur.h"
#include "dml/db/obscured_values.h"
#include "dml/db/sql_statements.h"
#include "dml/db/v2_command_set.h"
#include "dml/long_write_scope.h"
#include "dml/server/trace_file_name.h"
#include "dml/sql/array_holds.h"

namespace Dml {
namespace {

constexpr const char* kInfoTable = "Info";
constexpr const char* kFilterAppliedKey = "personal_filter_applied";
constexpr const char* kDoubleIndexKey = "double_index_applied:";

constexpr const char* kV1Pragmas[] = {
    "PRAGMA case_sensitive_like=1;",
    "PRAGMA page_size = 4096;",
};
constexpr const char* kWalPragma = "PRAGMA journal_mode=WAL;";
constexpr uint32_t kSqliteBusy = 5;
constexpr const char* kV2Pragmas[] = {
    "PRAGMA wal_autocheckpoint = 5000;",
    "PRAGMA wal_checkpoint(RESTART);",
    "PRAGMA synchronous = NORMAL;",
};

template <size_t N>
void RunAll(Data::Connection& connection, const char* const (&statements)[N]) {
  for (const char* statement : statements) ExecuteSql(connection, statement);
}

// True when SQLite's own code at the end of the chain is "database is locked", in any of its
// extended forms.
bool IsBusy(const Common::Error& error) {
  Common::Error innermost = error;
  for (Common::Error cause = error.GetCause(); cause; cause = cause.GetCause()) innermost = cause;
  return (innermost.GetCode() & 0xFF) == kSqliteBusy;
}

// Switching a new file to the write-ahead log upgrades a read lock; SQLite answers busy at once,
// without its busy handler, when another connection upgrades too, so several first openers of
// one file try again until the busy timeout has passed.
void UseWriteAheadLog(Data::Connection& connection) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Data::Sqlite::SqliteFacade::kBusyTimeoutMs);
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    try {
      ExecuteSql(connection, kWalPragma);
      return;
    } catch (const Common::Error& error) {
      if (!IsBusy(error) || std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(pause);
  }
}

void ConfigureV1(Data::Connection& connection) {
  RunAll(connection, kV1Pragmas);
  UseWriteAheadLog(connection);
}

struct SchemaObject {
  std::string name;
  std::string sql;
};

// The tables, indexes and views of the second schema, in the order they are made.
std::vector<SchemaObject> V2Objects(const std::string& p) {
  std::vector<SchemaObject> objects = {
      {p + "NumericTuple", "CREATE TABLE IF NOT EXISTS " + p +
                               "NumericTuple(Subject INTEGER, Predicate INTEGER, Value INTEGER, ValueType tinyint);"},
      {p + "NumericTupleSPO", "CREATE INDEX IF NOT EXISTS " + p + "NumericTupleSPO ON " + p +
                                  "NumericTuple (Subject, Predicate, ValueType, Value)"},
      {p + "NumericTuplePOS", "CREATE INDEX IF NOT EXISTS " + p + "NumericTuplePOS ON " + p +
                                  "NumericTuple (Predicate, ValueType, Value, Subject)"},
      {p + "NumericTupleOPS", "CREATE INDEX IF NOT EXISTS " + p + "NumericTupleOPS ON " + p +
                                  "NumericTuple (Value, ValueType, Predicate, Subject)"},
      {p + "StringTuple", "CREATE TABLE IF NOT EXISTS " + p +
                              "StringTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint);"},
      {p + "StringTupleSPO", "CREATE INDEX IF NOT EXISTS " + p + "StringTupleSPO ON " + p +
                                 "StringTuple (Subject, Predicate, ValueType, Value)"},
      {p + "StringTuplePOS", "CREATE INDEX IF NOT EXISTS " + p + "StringTuplePOS ON " + p +
                                 "StringTuple (Predicate, ValueType, Value, Subject)"},
      {p + "Predicate", "CREATE TABLE IF NOT EXISTS " + p + "Predicate(id INTEGER PRIMARY KEY, value nvarchar(250));"},
      {p + "PredicateVI", "CREATE INDEX IF NOT EXISTS " + p + "PredicateVI ON " + p + "Predicate(value, id);"},
      {p + "PredicateIV", "CREATE INDEX IF NOT EXISTS " + p + "PredicateIV ON " + p + "Predicate(id, value);"},
      {p + "Subject", "CREATE TABLE IF NOT EXISTS " + p + "Subject(id INTEGER PRIMARY KEY, value nvarchar(40));"},
      {p + "SubjectVI", "CREATE INDEX IF NOT EXISTS " + p + "SubjectVI ON " + p + "Subject(value, id);"},
      {p + "SubjectIV", "CREATE INDEX IF NOT EXISTS " + p + "SubjectIV ON " + p + "Subject(id, value);"},
      {p + "NormTuple", "CREATE TABLE IF NOT EXISTS " + p +
                            "NormTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint)"},
      {p + "NormTupleSP", "CREATE INDEX IF NOT EXISTS " + p + "NormTupleSP ON " + p + "NormTuple(Subject, Predicate)"},
      {p + "NormTupleP", "CREATE INDEX IF NOT EXISTS " + p + "NormTupleP ON " + p + "NormTuple(Predicate)"},
  };
  if (p.empty()) {
    objects.push_back({"HumanTuple",
                       "CREATE VIEW IF NOT EXISTS HumanTuple AS Select s.Value as Subject, p.Value as Predicate, "
                       "t.Value as Value, t.ValueType as ValueType FROM NormTuple t, Subject s, Predicate p WHERE "
                       "s.id = t.Subject and p.id = t.Predicate"});
    objects.push_back({"HumanNumericTuple",
                       "CREATE VIEW IF NOT EXISTS HumanNumericTuple AS Select s.Value as Subject, p.Value as "
                       "Predicate, t.Value as Value, t.ValueType as ValueType FROM NumericTuple t, Subject s, "
                       "Predicate p WHERE s.id = t.Subject and p.id = t.Predicate"});
    objects.push_back({"HumanStringTuple",
                       "CREATE VIEW IF NOT EXISTS HumanStringTuple AS Select s.Value as Subject, p.Value as "
                       "Predicate, t.Value as Value, t.ValueType as ValueType FROM StringTuple t, Subject s, "
                       "Predicate p WHERE s.id = t.Subject and p.id = t.Predicate"});
  }
  objects.push_back({p + "IndexedPredicate", "CREATE TABLE IF NOT EXISTS " + p +
                                                 "IndexedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE);"});
  objects.push_back({p + "OrderedPredicate", "CREATE TABLE IF NOT EXISTS " + p +
                                                 "OrderedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE);"});
  return objects;
}

void CreateV2Tables(Data::Connection& connection, const std::string& p) {
  const std::vector<SchemaObject> objects = V2Objects(p);
  // The tables and indexes, then the built-ins, then the views and the predicate lists.
  size_t next = 0;
  for (; next < objects.size() && objects[next].name != p + "NormTupleP"; ++next) {
    ExecuteSql(connection, objects[next].sql);
  }
  ExecuteSql(connection, objects[next++].sql);

  // The built-ins are copied, with their ids, only into an empty Predicate table (the inner
  // "Predicate" names the outer row's column, so the sub-select counts the table's rows).
  ExecuteSqlIgnoringErrors(connection, "DROP TABLE IF EXISTS BuiltinPredicate");
  ExecuteSql(connection, "CREATE TABLE BuiltinPredicate (ID INTEGER, Predicate nvarchar(250))");
  InsertBuiltinPredicates(connection, "BuiltinPredicate", true);
  ExecuteSql(connection, "INSERT INTO " + p +
                             "Predicate SELECT * FROM BuiltinPredicate WHERE 0 = (SELECT COUNT(0) FROM (SELECT "
                             "Predicate FROM " +
                             p + "Predicate) LIMIT 1)");
  for (; next < objects.size(); ++next) ExecuteSql(connection, objects[next].sql);
}

// Quotes a text for SQL.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

// True when the file has every object named.
bool AllExist(Data::Connection& connection, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + Quoted(name);
  return QueryExists(connection, "SELECT 1 WHERE (SELECT COUNT(DISTINCT name) FROM sqlite_master WHERE name IN (" +
                                     list + ")) = " + std::to_string(names.size()));
}

// True when `table` exists and holds every built-in predicate.
bool HoldsBuiltinPredicates(Data::Connection& connection, const std::string& table) {
  if (!AllExist(connection, {table})) return false;
  const std::set<std::string> builtins(BuiltinPredicates.begin(), BuiltinPredicates.end());
  std::string list;
  for (const std::string& predicate : builtins) list += (list.empty() ? "" : ", ") + Quoted(predicate);
  return QueryExists(connection, "SELECT 1 WHERE (SELECT COUNT(DISTINCT Predicate) FROM " + table +
                                     " WHERE Predicate IN (" + list + ")) = " + std::to_string(builtins.size()));
}

bool V2SchemaIsCurrent(Data::Connection& connection, const std::string& prefix) {
  std::vector<std::string> names;
  for (const SchemaObject& object : V2Objects(prefix)) names.push_back(object.name);
  names.push_back(kInfoTable);
  return AllExist(connection, names) && QueryExists(connection, "SELECT 1 FROM " + prefix + "Predicate LIMIT 1") &&
         HoldsBuiltinPredicates(connection, prefix + "IndexedPredicate") &&
         QueryExists(connection, std::string("SELECT 1 FROM ") + kInfoTable + " WHERE Key = " +
                                     Quoted(kDoubleIndexKey + prefix));
}

void CreateV1Tables(Data::Connection& connection, const TableNamesV1& n) {
  ExecuteSql(connection, "CREATE TABLE IF NOT EXISTS " + n.tupleTable +
                             " ( Subject nvarchar(50), Predicate nvarchar(250), Value nvarchar(250), ValueType "
                             "tinyint, Type tinyint)");
  ExecuteSql(connection, "CREATE INDEX IF NOT EXISTS " + n.tupleSpoIndex + " ON " + n.tupleTable +
                             "(Subject, Predicate, ValueType, Value)");
  ExecuteSql(connection, "CREATE INDEX IF NOT EXISTS " + n.tuplePosIndex + " ON " + n.tupleTable +
                             "(Predicate, ValueType, Value, Subject)");
  ExecuteSql(connection, "CREATE TABLE IF NOT EXISTS " + n.imageTable +
                             " ( ObjectID uniqueidentifier NOT NULL, ObjectImage image)");
  ExecuteSql(connection, "CREATE INDEX IF NOT EXISTS " + n.imageIndex + " ON " + n.imageTable + "(ObjectID)");
}

// The first value of the settings key, in text order; empty when there is none.
Common::WString ReadSetting(Data::Connection& connection, const char* key) {
  const std::shared_ptr<StringSet> values =
      QueryStrings(connection, std::string("SELECT Value FROM ") + kInfoTable + " WHERE Key = '" + key + "'");
  return values->empty() ? Common::WString() : *values->begin();
}

}  // namespace

std::vector<std::string> StoreSchemaObjectNames(const std::string& prefix) {
  const TableNamesV1 v1(prefix);
  std::vector<std::string> names = {v1.tupleTable, v1.tupleSpoIndex, v1.tuplePosIndex, v1.imageTable, v1.imageIndex};
  for (const SchemaObject& object : V2Objects(prefix)) names.push_back(object.name);
  return names;
}

const std::array<const char*, 4> FileSchemaObjectNames = {kInfoTable, "IndexedPredicate", "BuiltinPredicate",
                                                           "BuiltinIndexedPredicate"};

const std::array<const char*, 41> BuiltinPredicates = {
    "^Is",
    "^Source",
    ".DmlTimeStamp",
    ".State",
    ".Status",
    ".ID",
    ".AcceptanceStatus",
    ".CommandID.Host",
    ".Details.BackupPlanName",
    ".Details.CommandID",
    ".Details.IsProcessRoot",
    ".Details.MachineName",
    ".Details.MessageID",
    ".Details.PlanID",
    ".Details.Specific",
    ".Environment.BusinessParent",
    ".Environment.BusinessContext",
    ".Environment.CentralizedProtectionPlan",
    ".Environment.CurrentBackupFrame",
    ".Environment.InstanceID",
    ".Environment.ProcessRoot",
    ".Environment.ProtectionPlanID",
    ".Environment.TaskName",
    ".Environment.TraceTag-F2DDF02B-8A9C-407D-856E-B9C2B5AAA044",
    ".Host",
    ".Key.IsAggregated",
    ".LastModificationTime",
    ".MachineID",
    ".Matter.Action",
    ".Matter.Category.ID",
    ".Matter.Reference",
    ".Name",
    ".Origin",
    ".Origin.ParentActivity",
    ".Period.FinishTime",
    ".Period.StartTime",
    ".PlanID",
    ".StorageID",
    ".PublicKey",
    ".AgentID",
    ".Origin.ParentActivity",
};

void InsertBuiltinPredicates(Data::Connection& connection, const std::string& table, bool with_ids) {
  int id = 0;
  for (const char* predicate : BuiltinPredicates) {
    ++id;
    std::string sql = "INSERT INTO " + table + " VALUES(";
    if (with_ids) sql += std::to_string(id) + ", ";
    sql += "'";
    sql += predicate;
    sql += "')";
    ExecuteSql(connection, sql);
  }
}

void CreateIndexedPredicates(Data::Connection& connection, const std::string& prefix) {
  if (HoldsBuiltinPredicates(connection, prefix + "IndexedPredicate")) return;
  RunInTransaction(connection, [&] {
    ExecuteSql(connection, "CREATE TABLE IF NOT EXISTS " + prefix +
                               "IndexedPredicate (Predicate nvarchar(250) UNIQUE ON CONFLICT IGNORE);");
    ExecuteSqlIgnoringErrors(connection, "DROP TABLE IF EXISTS BuiltinIndexedPredicate");
    ExecuteSql(connection, "CREATE TABLE BuiltinIndexedPredicate (Predicate nvarchar(250))");
    InsertBuiltinPredicates(connection, "BuiltinIndexedPredicate", false);
    ExecuteSql(connection, "INSERT INTO " + prefix +
                               "IndexedPredicate SELECT Predicate FROM BuiltinIndexedPredicate WHERE Predicate NOT IN "
                               "(SELECT Predicate FROM " +
                               prefix + "IndexedPredicate);");
  });
}

void DBInfoConfiguration::InitializeInfo(Data::Connection& connection) {
  if (AllExist(connection, {kInfoTable}) &&
      QueryExists(connection, std::string("SELECT 1 WHERE (SELECT COUNT(*) FROM ") + kInfoTable +
                                  " WHERE Key IN ('version', '" + kFilterAppliedKey + "')) = 2")) {
    return;
  }
  RunInTransaction(connection, [&] {
    ExecuteSql(connection, std::string("CREATE TABLE IF NOT EXISTS ") + kInfoTable +
                               "(Key TEXT UNIQUE NOT NULL, Value TEXT NOT NULL);");
    ExecuteSql(connection, std::string("INSERT OR IGNORE INTO ") + kInfoTable + " VALUES('version',  " +
                               std::to_string(SchemaVersion()) + ");");
    ExecuteSql(connection, std::string("INSERT OR IGNORE INTO ") + kInfoTable + " VALUES('" + kFilterAppliedKey +
                               "', '0');");
  });
}

void SqliteV1Configuration::ConfigureConnection(Data::Connection& connection) { ConfigureV1(connection); }

void SqliteV1Configuration::CreateSchema(Data::Connection& connection, const TableNames& names) {
  const TableNamesV1& n = names.namesV1;
  if (!AllExist(connection, {n.tupleTable, n.tupleSpoIndex, n.tuplePosIndex, n.imageTable, n.imageIndex})) {
    RunInTransaction(connection, [&] { CreateV1Tables(connection, n); });
  }
  if (ReadSetting(connection, kFilterAppliedKey) == u"1") return;
  RemoveObscuredValues(connection, names.namesV1.tupleTable);
  ExecuteSql(connection, std::string("UPDATE ") + kInfoTable + " SET Value='1' WHERE Key='" + kFilterAppliedKey + "';");
}

void FilteredSqliteV1Configuration::InitializeInfo(Data::Connection& connection) {
  CreateIndexedPredicates(connection, std::string());
  SqliteV1Configuration::InitializeInfo(connection);
}

void SqliteConfiguration::ConfigureConnection(Data::Connection& connection) {
  ConfigureV1(connection);
  RunAll(connection, kV2Pragmas);
}

void SqliteConfiguration::CreateSchema(Data::Connection& connection, const TableNames& names) {
  // A current file is only read: opening it writes nothing and waits for no writer.
  if (V2SchemaIsCurrent(connection, names.namesV2.prefix)) return;
  RunInTransaction(connection, [&] { CreateV2Tables(connection, names.namesV2.prefix); });
  CreateIndexedPredicates(connection, names.namesV2.prefix);
  AddDoubleIndexRows(connection, names.namesV2.prefix);
}

void AddDoubleIndexRows(Data::Connection& connection, const std::string& prefix) {
  const std::string key = kDoubleIndexKey + prefix;
  if (QueryExists(connection, std::string("SELECT 1 FROM ") + kInfoTable + " WHERE Key = '" + key + "'")) return;
  RunInTransaction(connection, [&] {
    ExecuteSql(connection, CopyDoubleIndexRowsSql(prefix, "IN (SELECT id FROM " + prefix +
                                                              "Predicate WHERE value IN (SELECT Predicate FROM " +
                                                              prefix + "IndexedPredicate))"));
    ExecuteSql(connection, std::string("INSERT OR IGNORE INTO ") + kInfoTable + " VALUES('" + key + "', '1');");
  });
}

std::unique_ptr<Data::Database> SqliteConfiguration::DecorateDatabase(std::unique_ptr<Data::Database> database) {
  auto analyzing = std::make_unique<Data::Sqlite::AnalyzingDatabase>(std::move(database));
  auto extensions = std::make_unique<Data::Sqlite::ExtensionsCollection>(std::move(analyzing));
  extensions->AddFunction("murmur", &Data::Sqlite::MurmurFunction);
  extensions->AddFunction(kArrayHoldsFunction, &ArrayHoldsFunction, 2);
  Data::Sqlite::CheckpointSettings settings;
  settings.log_name = [] { return MakeUniqueTraceFileName(u"wal-checkpoint", u".log", u""); };
  settings.long_write = [] { return LongWriteScope::Active(); };
  return std::make_unique<Data::Sqlite::CheckpointingDatabase>(std::move(extensions), std::move(settings));
}

void LargeSqliteDbConfiguration::ConfigureConnection(Data::Connection& connection) {
  SqliteConfiguration::ConfigureConnection(connection);
  ExecuteSql(connection, "PRAGMA cache_size = 1000000;");
}

}  // namespace Dml
