// The version-2 object store on a "sqlite-v2://" file, in one run on the same seeded data:
// 100,000 objects of 10 properties (a key, strings, integers, a Double, a Boolean and "Tag" with
// 100 values) created in one transaction and committed, then a select by "Tag" returning 1% in a
// new transaction, the first query (it copies the predicate's rows into the index tables) timed
// apart from a repeated one.
// - Peer: Python's sqlite3 with the same objects as JSON rows, objects(id TEXT PRIMARY KEY, body
//   TEXT), WAL with synchronous = NORMAL, one executemany in one transaction; the select by
//   json_extract as a scan and again with an expression index, every row decoded by json.loads.
// - Floor: the plain SQLite C API inserting the same NormTuple, Subject and Predicate rows in one
//   transaction on a file with the same schema and PRAGMAs.
// - Same-rows floor: what the format itself costs: every row the store wrote in its creates (the
//   NormTuple, Subject and Predicate rows and the NumericTuple and StringTuple index rows of its
//   indexed predicates, read from a copy of the store's file taken after the commit) inserted
//   again object by object in one transaction by prepared statements into a file of the store's
//   schema, with the page cache the store widens to for a long write (64 MiB).
// - Select floor: what the format costs for the selects: on a copy of the store's file as the creates
//   left it, the plain C API copies the "Tag" rows into NumericTuple (the first select's back-fill,
//   with the store's 64 MiB cache) and runs the store's query for the objects' rows, reading every
//   column; the repeated select's floor is the query alone.
// Both sides' selects return the same objects (the sum of their "Index" values is compared). Best
// of three runs each; wall-clock and processor time (the one to read on a loaded machine).
// Targets: creates <= 1.5x the peer's insert and <= 1.3x the same-rows floor; the repeated select <=
// the indexed peer's.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_counts.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "common/text.h"
#include "data/sqlite/murmur.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/client/options/report_specification.h"
#include "dml/db/db_object_store.h"
#include "por/flat/unit_tuples.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_value.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kObjects = 100000;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

using VelrunBench::Stopwatch;
using VelrunBench::Times;

Common::Guid IdOf(uint32_t i) {
  Common::Guid id;
  id.data1 = i;
  id.data2 = static_cast<uint16_t>((i * 7919u) & 0xFFFFu);
  id.data3 = 0x4000;
  return id;
}

UnitPtr MakeObject(uint32_t i) {
  UnitPtr object = F().CreateComposite();
  UnitPtr key = F().CreateGuid(IdOf(i));
  Por::Util::AddFlagTrait(*key, "PrimaryKey", F());
  Por::Util::AddProperty(*object, "ID", std::move(key), F());
  Por::Util::AddProperty(*object, "Name", F().CreateString(u"object " + Common::FromUtf8(std::to_string(i))), F());
  Por::Util::AddProperty(*object, "Index", F().CreateDWord(i), F());
  Por::Util::AddProperty(*object, "Size", F().CreateQWord(static_cast<uint64_t>(i) * 4096), F());
  Por::Util::AddProperty(*object, "Ratio", F().CreateDouble(i / 7.0), F());
  Por::Util::AddProperty(*object, "Active", F().CreateBoolean(i % 3 == 0), F());
  Por::Util::AddProperty(*object, "Owner", F().CreateString(u"user" + Common::FromUtf8(std::to_string(i % 97))), F());
  Por::Util::AddProperty(*object, "Created", F().CreateQWord(1700000000ull + i), F());
  Por::Util::AddProperty(*object, "State", F().CreateDWord(i % 5), F());
  Por::Util::AddProperty(*object, "Tag", F().CreateString(u"tag" + Common::FromUtf8(std::to_string(i % 100))), F());
  return object;
}

// Expected: the objects with Tag "tag5" and the sum of their "Index".
constexpr uint64_t kSelected = kObjects / 100;
uint64_t ExpectedSum() {
  uint64_t sum = 0;
  for (uint32_t i = 5; i < kObjects; i += 100) sum += i;
  return sum;
}

class Completion final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override { error = std::move(result); }
  Common::Error error;
};

struct Summing final : Dml::ObjectConsumer {
  void Consume(const Dml::ObjectPtr& object) override {
    ++count;
    sum += Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".Index", *object));
  }
  uint64_t count = 0;
  uint64_t sum = 0;
};

struct OurTimes {
  Times create, first, repeated;
};

// Copies a database file, through SQLite, to a new file at `to`.
void CopyDatabase(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* copy = nullptr;
  VelrunBench::Check(sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), source);
  VelrunBench::Check(sqlite3_open(to.c_str(), &copy), copy);
  sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
  if (backup != nullptr) {
    sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
  }
  VelrunBench::Check(sqlite3_errcode(copy), copy);
  sqlite3_close_v2(source);
  sqlite3_close_v2(copy);
}

// One run on a new file; false when a call failed or a select read other objects. With `rows_copy`
// the file as the creates left it is copied there.
bool OurRun(const std::vector<UnitPtr>& objects, OurTimes& times, const std::string* rows_copy = nullptr) {
  VelrunBench::BenchFile file("v2-store.db3");
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::OpenDbObjectStoreType(Common::FromUtf8(file.path()), std::make_shared<Dml::SqliteConfiguration>());
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), *patterns, "");
  Completion done;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  {
    const Stopwatch watch;
    store->BeginTransaction(transaction, done);
    for (const UnitPtr& object : objects) {
      transaction->CreateObject(*object, nullptr, done);
      if (done.error) break;
    }
    if (!done.error) transaction->Commit(done);
    times.create = watch.Elapsed();
  }
  transaction.reset();
  if (done.error) return false;
  if (rows_copy != nullptr) CopyDatabase(file.path(), *rows_copy);
  UnitPtr pattern = F().CreateComposite();
  Por::Util::AddProperty(*pattern, "Tag", F().CreateString(u"tag5"), F());
  const Dml::ReportSpecification request(Dml::ObjectPtr(std::move(pattern)), nullptr, F());
  store->BeginTransaction(transaction, done);
  for (Times* step : {&times.first, &times.repeated}) {
    Summing found;
    const Stopwatch watch;
    transaction->ReadObjects(request, found, done);
    *step = watch.Elapsed();
    if (done.error || found.count != kSelected || found.sum != ExpectedSum()) return false;
  }
  transaction->Commit(done);
  return !done.error;
}

// The same NormTuple, Subject and Predicate rows through the C API, in one transaction.
class Floor final : public Por::Flat::NullTupleProcessor, public Por::Flat::TupleVisitor {
 public:
  Times Run(const std::vector<UnitPtr>& objects) {
    VelrunBench::BenchFile file("v2-floor.db3");
    VelrunBench::Check(sqlite3_open(file.path().c_str(), &db_), db_);
    Exec("PRAGMA case_sensitive_like=1; PRAGMA page_size = 4096; PRAGMA journal_mode=WAL;"
         "PRAGMA wal_autocheckpoint = 5000; PRAGMA synchronous = NORMAL;"
         "CREATE TABLE Predicate(id INTEGER PRIMARY KEY, value nvarchar(250));"
         "CREATE INDEX PredicateVI ON Predicate(value, id); CREATE INDEX PredicateIV ON Predicate(id, value);"
         "CREATE TABLE Subject(id INTEGER PRIMARY KEY, value nvarchar(40));"
         "CREATE INDEX SubjectVI ON Subject(value, id); CREATE INDEX SubjectIV ON Subject(id, value);"
         "CREATE TABLE NormTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint);"
         "CREATE INDEX NormTupleSP ON NormTuple(Subject, Predicate); CREATE INDEX NormTupleP ON NormTuple(Predicate);");
    Prepare("INSERT INTO NormTuple VALUES(?, ?, ?, ?)", &insert_);
    Prepare("INSERT INTO Subject VALUES(?, ?)", &insert_subject_);
    Prepare("INSERT INTO Predicate VALUES(?, ?)", &insert_predicate_);
    const Stopwatch watch;
    Exec("BEGIN");
    for (const UnitPtr& object : objects) {
      const Common::Guid subject = IdOf(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".Index", *object)));
      ++subject_id_;
      const std::string text = Common::Guid::ToString(subject);
      sqlite3_bind_int(insert_subject_, 1, subject_id_);
      sqlite3_bind_text(insert_subject_, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      Step(insert_subject_);
      Por::Flat::ProduceUnitTuples(*object, subject, *this, dictionary_);
    }
    Exec("COMMIT");
    const Times times = watch.Elapsed();
    for (sqlite3_stmt* s : {insert_, insert_subject_, insert_predicate_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
    return times;
  }

  bool Process(const Por::Flat::Tuple& tuple) override {
    tuple.Accept(*this);
    return false;
  }
  void Subject(const Common::Guid&) override {}
  void Predicate(const Por::Flat::TuplePredicate& predicate) override {
    const Por::Flat::CompliedPredicate& compiled = dictionary_.Compile(predicate);
    auto it = predicate_ids_.find(&compiled);
    if (it == predicate_ids_.end()) {
      const int32_t id = static_cast<int32_t>(predicate_ids_.size() + 1);
      it = predicate_ids_.emplace(&compiled, id).first;
      const std::string& text = dictionary_.Render(compiled);
      sqlite3_bind_int(insert_predicate_, 1, id);
      sqlite3_bind_text(insert_predicate_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      Step(insert_predicate_);
    }
    predicate_id_ = it->second;
  }
  void Value(int type, const void* data, size_t size) override {
    sqlite3_bind_int(insert_, 1, subject_id_);
    sqlite3_bind_int(insert_, 2, predicate_id_);
    sqlite3_bind_text(insert_, 3, size == 0 ? "" : static_cast<const char*>(data), static_cast<int>(size), SQLITE_STATIC);
    sqlite3_bind_int(insert_, 4, type);
    Step(insert_);
  }

 private:
  void Exec(const char* sql) { VelrunBench::Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
  void Prepare(const char* sql, sqlite3_stmt** stmt) { VelrunBench::Check(sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr), db_); }
  void Step(sqlite3_stmt* stmt) {
    VelrunBench::Check(sqlite3_step(stmt), db_);
    sqlite3_reset(stmt);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insert_subject_ = nullptr;
  sqlite3_stmt* insert_predicate_ = nullptr;
  Por::Flat::PredicateDictionary dictionary_;
  std::unordered_map<const Por::Flat::TuplePredicate*, int32_t> predicate_ids_;
  int32_t subject_id_ = 0;
  int32_t predicate_id_ = 0;
};

// Every row of a store's file (a copy taken after its creates), inserted again by the plain C API in
// one transaction into a new file of the same schema: the cost of the format's rows alone.
class SameRowsFloor {
 public:
  explicit SameRowsFloor(const std::string& rows_file) {
    sqlite3* source = nullptr;
    VelrunBench::Check(sqlite3_open_v2(rows_file.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), source);
    sqlite3_stmt* select = nullptr;
    VelrunBench::Check(
        sqlite3_prepare_v2(source,
                           "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL"
                           " AND name NOT LIKE 'sqlite@_%' ESCAPE '@' ORDER BY rowid",
                           -1, &select, nullptr),
        source);
    while (sqlite3_step(select) == SQLITE_ROW) schema_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    for (Table& table : tables_) {
      const bool by_subject = &table >= &tables_[kFirstObjectTable];
      const std::string order = !by_subject ? "rowid" : &table == &tables_[kFirstObjectTable] ? "id" : "Subject, rowid";
      VelrunBench::Check(
          sqlite3_prepare_v2(source, ("SELECT * FROM " + table.name + " ORDER BY " + order).c_str(), -1, &select, nullptr),
          source);
      table.columns = sqlite3_column_count(select);
      while (sqlite3_step(select) == SQLITE_ROW) {
        for (int i = 0; i < table.columns; ++i) table.values.push_back(Value::Of(select, i));
      }
      sqlite3_finalize(select);
    }
    sqlite3_close_v2(source);
  }

  // The rows and the index rows a store of the same objects wrote, in the order it wrote them.
  Times Run() {
    VelrunBench::BenchFile file("v2-same-rows.db3");
    sqlite3* db = nullptr;
    VelrunBench::Check(sqlite3_open(file.path().c_str(), &db), db);
    Exec(db, "PRAGMA case_sensitive_like=1; PRAGMA page_size = 4096; PRAGMA journal_mode=WAL;"
             "PRAGMA wal_autocheckpoint = 5000; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;");
    for (const std::string& sql : schema_) Exec(db, sql);
    std::vector<sqlite3_stmt*> inserts;
    for (const Table& table : tables_) {
      std::string sql = "INSERT INTO " + table.name + " VALUES(?";
      for (int i = 1; i < table.columns; ++i) sql += ", ?";
      inserts.push_back(nullptr);
      VelrunBench::Check(sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &inserts.back(), nullptr), db);
    }
    const auto insert = [&](size_t t, size_t row) {
      const Table& table = tables_[t];
      for (int i = 0; i < table.columns; ++i) table.values[row + i].Bind(inserts[t], i + 1);
      VelrunBench::Check(sqlite3_step(inserts[t]), db);
      sqlite3_reset(inserts[t]);
    };
    const Stopwatch watch;
    Exec(db, "BEGIN");
    // The tables the store fills before its objects, then object by object, as the store writes:
    // its Subject row, then its rows of each tuple table.
    for (size_t t = 0; t < kFirstObjectTable; ++t) {
      for (size_t row = 0; row < tables_[t].values.size(); row += tables_[t].columns) insert(t, row);
    }
    std::vector<size_t> next(tables_.size(), 0);  // the next row of each object table
    while (next[kFirstObjectTable] < tables_[kFirstObjectTable].values.size()) {
      const int64_t subject = tables_[kFirstObjectTable].values[next[kFirstObjectTable]].number;
      for (size_t t = kFirstObjectTable; t < tables_.size(); ++t) {
        const Table& table = tables_[t];
        while (next[t] < table.values.size() && table.values[next[t]].number == subject) {
          insert(t, next[t]);
          next[t] += table.columns;
        }
      }
    }
    for (size_t t = kFirstObjectTable; t < tables_.size(); ++t) {
      if (next[t] != tables_[t].values.size()) std::fprintf(stderr, "v2_store_bench: %s rows left over\n", tables_[t].name.c_str());
    }
    Exec(db, "COMMIT");
    const Times times = watch.Elapsed();
    for (sqlite3_stmt* insert : inserts) sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    return times;
  }

 private:
  struct Value {
    int type;
    int64_t number;
    std::string bytes;

    static Value Of(sqlite3_stmt* row, int column) {
      Value value{sqlite3_column_type(row, column), 0, {}};
      if (value.type == SQLITE_INTEGER) {
        value.number = sqlite3_column_int64(row, column);
      } else if (value.type != SQLITE_NULL) {
        const void* data = value.type == SQLITE_BLOB ? sqlite3_column_blob(row, column) : sqlite3_column_text(row, column);
        value.bytes.assign(static_cast<const char*>(data != nullptr ? data : ""), sqlite3_column_bytes(row, column));
      }
      return value;
    }
    void Bind(sqlite3_stmt* insert, int index) const {
      const int size = static_cast<int>(bytes.size());
      if (type == SQLITE_INTEGER) {
        sqlite3_bind_int64(insert, index, number);
      } else if (type == SQLITE_BLOB) {
        sqlite3_bind_blob(insert, index, bytes.data(), size, SQLITE_STATIC);
      } else if (type == SQLITE_NULL) {
        sqlite3_bind_null(insert, index);
      } else {
        // Doubles as their text: the column's affinity makes them the same value again.
        sqlite3_bind_text(insert, index, bytes.data(), size, SQLITE_STATIC);
      }
    }
  };
  struct Table {
    Table(const char* table) : name(table) {}  // NOLINT: a list of names builds the tables
    std::string name;
    int columns = 0;
    std::vector<Value> values;  // row after row
  };

  static void Exec(sqlite3* db, const std::string& sql) {
    VelrunBench::Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }

  // Subject and the tuple tables, whose first column is the object's subject id.
  static constexpr size_t kFirstObjectTable = 4;
  std::vector<std::string> schema_;
  std::vector<Table> tables_{{"Info"}, {"Predicate"}, {"IndexedPredicate"}, {"OrderedPredicate"}, {"Subject"},
                             {"NormTuple"}, {"NumericTuple"}, {"StringTuple"}};
};

// The selects' rows by the plain C API on a copy of the store's file as the creates left it: the
// back-fill of the "Tag" rows into NumericTuple, then the store's query for the selected objects'
// rows (every column read), then the query again.
class SelectFloor {
 public:
  explicit SelectFloor(const std::string& rows_file) : rows_file_(rows_file) {}

  // The first select (fill and query) and the repeated one (query alone); false when the query read
  // other rows than the store's objects hold.
  bool Run(Times& first, Times& repeated) {
    VelrunBench::BenchFile file("v2-select-floor.db3");
    CopyDatabase(rows_file_, file.path());
    sqlite3* db = nullptr;
    VelrunBench::Check(sqlite3_open(file.path().c_str(), &db), db);
    VelrunBench::Check(sqlite3_create_function(db, "murmur", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                               &Data::Sqlite::MurmurFunction, nullptr, nullptr),
                       db);
    Exec(db, "PRAGMA case_sensitive_like=1; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint = 5000;"
             "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536;");
    const int64_t tag = Number(db, "SELECT id FROM Predicate WHERE value = '.Tag'");
    sqlite3_stmt* fill = Prepare(db,
                                 "INSERT INTO NumericTuple (Subject, Predicate, Value, ValueType) SELECT Subject, "
                                 "Predicate, murmur(Value), ValueType FROM NormTuple WHERE Predicate = ?1 AND "
                                 "ValueType IN (12,13,30,31)");
    sqlite3_stmt* query = Prepare(db,
                                  "SELECT t.Subject, t.Predicate, t.Value, t.ValueType FROM (SELECT DISTINCT "
                                  "t1.Subject FROM NumericTuple t1 WHERE t1.Predicate = ?1 AND t1.ValueType = 13 "
                                  "AND t1.Value = ?2) AS ti CROSS JOIN NormTuple t WHERE t.Subject = ti.Subject");
    const uint32_t hash = static_cast<uint32_t>(Data::Sqlite::Murmur3Hash("tag5", 4));
    bool right = true;
    Exec(db, "BEGIN");
    {
      const Stopwatch watch;
      sqlite3_bind_int64(fill, 1, tag);
      VelrunBench::Check(sqlite3_step(fill), db);
      right = ReadRows(db, query, tag, hash);
      first = watch.Elapsed();
    }
    {
      const Stopwatch watch;
      right = ReadRows(db, query, tag, hash) && right;
      repeated = watch.Elapsed();
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(fill);
    sqlite3_finalize(query);
    sqlite3_close_v2(db);
    return right;
  }

 private:
  static void Exec(sqlite3* db, const char* sql) { VelrunBench::Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
  static sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    VelrunBench::Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
  }
  static int64_t Number(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = Prepare(db, sql);
    const int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return value;
  }
  // Reads every column of every row; true when the rows are those of the selected objects (ten
  // properties and a stamp each, so at least ten rows an object).
  static bool ReadRows(sqlite3* db, sqlite3_stmt* query, int64_t tag, uint32_t hash) {
    sqlite3_bind_int64(query, 1, tag);
    sqlite3_bind_int64(query, 2, hash);
    uint64_t rows = 0;
    uint64_t bytes = 0;
    int step;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) {
      ++rows;
      bytes += static_cast<uint64_t>(sqlite3_column_int(query, 0) + sqlite3_column_int(query, 1) +
                                     sqlite3_column_int(query, 3));
      bytes += static_cast<uint64_t>(sqlite3_column_bytes(query, 2)) + (sqlite3_column_blob(query, 2) != nullptr);
    }
    VelrunBench::Check(step == SQLITE_DONE ? SQLITE_OK : step, db);
    sqlite3_reset(query);
    return rows >= 10 * kSelected && bytes > 0;
  }

  std::string rows_file_;
};

const char kPeerScript[] = R"PY(
import json, os, sqlite3, sys, time
count, path = int(sys.argv[1]), sys.argv[2]
objects = [{"ID": "%08X-%04X-4000-0000-000000000000" % (i, (i * 7919) & 0xFFFF), "Name": "object %d" % i,
            "Index": i, "Size": i * 4096, "Ratio": i / 7.0, "Active": i % 3 == 0, "Owner": "user%d" % (i % 97),
            "Created": 1700000000 + i, "State": i % 5, "Tag": "tag%d" % (i % 100)} for i in range(count)]
best = [None] * 6  # wall and cpu of: insert, scan select, indexed select
expected = sum(range(5, count, 100))
for run in range(3):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix): os.remove(path + suffix)
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL"); con.execute("PRAGMA synchronous=NORMAL")
    con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
    marks = [(time.perf_counter(), time.process_time())]
    con.execute("BEGIN")
    con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)", ((o["ID"], json.dumps(o)) for o in objects))
    con.execute("COMMIT")
    marks.append((time.perf_counter(), time.process_time()))
    query = "SELECT body FROM objects WHERE json_extract(body, '$.Tag') = ?"
    scanned = [json.loads(b) for (b,) in con.execute(query, ("tag5",))]
    marks.append((time.perf_counter(), time.process_time()))
    con.execute("CREATE INDEX objects_tag ON objects(json_extract(body, '$.Tag'))")
    marks.append((time.perf_counter(), time.process_time()))
    indexed = [json.loads(b) for (b,) in con.execute(query, ("tag5",))]
    marks.append((time.perf_counter(), time.process_time()))
    con.close()
    assert sum(o["Index"] for o in scanned) == expected and sum(o["Index"] for o in indexed) == expected
    times = []
    for step in (0, 1, 3):
        (w0, c0), (w1, c1) = marks[step], marks[step + 1]
        times += [w1 - w0, c1 - c0]
    best = [t if b is None else min(b, t) for b, t in zip(best, times)]
for suffix in ("", "-wal", "-shm"):
    if os.path.exists(path + suffix): os.remove(path + suffix)
print(*best)
)PY";

// insert, scan select, indexed select; all zero when Python could not run.
std::vector<Times> PeerTimes() {
  VelrunBench::BenchFile script("v2-peer.py");
  VelrunBench::BenchFile data("v2-peer.db3");
  if (FILE* out = std::fopen(script.path().c_str(), "w")) {
    std::fputs(kPeerScript, out);
    std::fclose(out);
  }
  std::vector<Times> times(3);
  const std::string command = "/usr/bin/python3 " + script.path() + " " + std::to_string(kObjects) + " " + data.path();
  if (FILE* pipe = popen(command.c_str(), "r")) {
    int read = 0;
    for (Times& step : times) read += std::fscanf(pipe, "%lf %lf", &step.wall, &step.cpu);
    if (read != 6) times.assign(3, Times{});
    pclose(pipe);
  }
  return times;
}

void Print(const char* what, const Times& ours, const char* peer_name, const Times& peer) {
  std::fprintf(stderr, "v2_store_bench: %s: %.3f s (cpu %.3f s); %s %.3f s (cpu %.3f s): ratio %.2f (cpu %.2f)\n", what,
               ours.wall, ours.cpu, peer_name, peer.wall, peer.cpu, peer.wall > 0 ? ours.wall / peer.wall : 0.0,
               peer.cpu > 0 ? ours.cpu / peer.cpu : 0.0);
}

void BM_V2StoreCreateAndSelect(benchmark::State& state) {
  std::vector<UnitPtr> objects;
  objects.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) objects.push_back(MakeObject(i));
  const std::vector<Times> peer = PeerTimes();
  OurTimes best;
  Times floor_best;
  Times same_rows_best;
  Times select_floor_first;
  Times select_floor_repeated;
  VelrunBench::BenchFile rows_file("v2-store-rows.db3");
  std::unique_ptr<SameRowsFloor> same_rows;
  VelrunBench::StretchCounts our_counts;  // the store's runs: creates and selects
  for (auto _ : state) {
    OurTimes run;
    our_counts.Start();
    const bool ran = OurRun(objects, run, same_rows ? nullptr : &rows_file.path());
    our_counts.Stop();
    if (!ran) {
      state.SkipWithError("a store call failed or a select read other objects");
      return;
    }
    best.create.KeepBest(run.create);
    best.first.KeepBest(run.first);
    best.repeated.KeepBest(run.repeated);
    floor_best.KeepBest(Floor().Run(objects));
    if (!same_rows) same_rows = std::make_unique<SameRowsFloor>(rows_file.path());
    same_rows_best.KeepBest(same_rows->Run());
    Times first;
    Times repeated;
    if (!SelectFloor(rows_file.path()).Run(first, repeated)) {
      state.SkipWithError("the select floor's query read other rows");
      return;
    }
    select_floor_first.KeepBest(first);
    select_floor_repeated.KeepBest(repeated);
    state.SetIterationTime(run.create.wall + run.first.wall + run.repeated.wall);
  }
  Print("create 100,000 in one transaction", best.create, "python3 sqlite3 JSON executemany", peer[0]);
  Print("create 100,000 in one transaction", best.create, "SQLite C floor (same NormTuple rows)", floor_best);
  Print("create 100,000 in one transaction", best.create, "same-rows floor (every row the store wrote)", same_rows_best);
  Print("first select by Tag (1%, back-fills the index)", best.first, "python3 json_extract scan", peer[1]);
  Print("first select by Tag (1%, back-fills the index)", best.first, "select floor (fill and query, C API)",
        select_floor_first);
  Print("repeated select by Tag (1%)", best.repeated, "python3 json_extract scan", peer[1]);
  Print("repeated select by Tag (1%)", best.repeated, "python3 expression index", peer[2]);
  Print("repeated select by Tag (1%)", best.repeated, "select floor (query alone, C API)", select_floor_repeated);
  const VelrunBench::Counts per_object = our_counts.Sum().Per(static_cast<double>(kObjects) * state.iterations());
  state.counters["run csw per object"] = per_object.voluntary + per_object.involuntary;
  if (per_object.allocations >= 0) state.counters["run allocs per object"] = per_object.allocations;
  state.counters["create vs peer"] = peer[0].wall > 0 ? best.create.wall / peer[0].wall : 0;
  state.counters["create vs floor"] = best.create.wall / floor_best.wall;
  state.counters["create vs same rows"] = best.create.wall / same_rows_best.wall;
  state.counters["select vs indexed peer"] = peer[2].wall > 0 ? best.repeated.wall / peer[2].wall : 0;
}

}  // namespace

BENCHMARK(BM_V2StoreCreateAndSelect)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
