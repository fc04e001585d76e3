// The version-2 tuple store against plain SQLite doing the same work, in one run, on the object of
// bench_objects.h (about 220 tuples):
// - write: 200 new objects in one transaction through the store's recorder (ids given, NormTuple
//   rows, index rows for the file's indexed predicates), against ProduceUnitTuples feeding a
//   processor that keeps its own id maps and binds and steps prepared statements of the C API;
// - read: every object read back by subject and rebuilt by the traveller, against a prepared select
//   whose rows feed the same traveller through the same id maps.
// Sides alternate in every iteration; counters give milliseconds of thread processor time per
// iteration and their ratio (store / plain, lower is better).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_files.h"
#include "bench_objects.h"
#include "common/text.h"
#include "data/run_sync.h"
#include "dml/db/db_configuration.h"
#include "dml/db/db_tuple_store.h"
#include "dml/db/open_store_database.h"
#include "dml/db/sql_statements.h"
#include "por/flat/traveller.h"
#include "por/flat/unit_tuples.h"
#include "por/in_memory_unit_factory.h"

namespace {

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;
constexpr uint32_t kObjects = 200;

double ThreadMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Common::Guid SubjectGuid(uint32_t n) {
  Common::Guid guid;
  guid.data1 = n + 1;
  return guid;
}

void Run(const Data::StartFunction& start) {
  Common::Error error = Data::RunSync(start);
  if (error) throw error;
}

struct Dropper final : Por::Flat::Traveller::Consumer {
  bool Process(std::unique_ptr<Por::Construction::Unit>&) override {
    ++units;
    return false;
  }
  size_t units = 0;
};

// The store side: a store file with one tuple store per transaction.
class StoreSide {
 public:
  StoreSide() : file_("v2-store.db") {
    auto config = std::make_shared<Dml::SqliteConfiguration>();
    db_ = Dml::OpenStoreDatabase(Common::FromUtf8(file_.path()), config);
    connection_ = db_->Open();
    config->CreateSchema(*connection_, Dml::TableNames());
    store_ = std::make_unique<Dml::DbTupleStore>(*connection_, Dml::TableNames());
    registry_ = store_->CreateIndexedPredicateRegistry(dictionary_);
    registry_->Load(*connection_);
    store_->SetIndexedPredicateRegistry(registry_.get());
    registry_->AddIndexed(".record7.id");
    registry_->AddIndexed(".list");
  }
  void Write(const Por::View::Unit& object, uint32_t round) {
    Dml::BeginTransaction(*connection_);
    for (uint32_t i = 0; i < kObjects; ++i) {
      std::shared_ptr<Dml::TupleInserter> recorder = store_->CreateRecorder();
      Por::Flat::ProduceUnitTuples(object, SubjectGuid(round * kObjects + i), *recorder, dictionary_);
      std::unique_ptr<Async::Action> complete = recorder->Complete();
      Run([&](Async::ActionHandler& h) { return complete->Execute(h); });
    }
    Dml::CommitTransaction(*connection_);
  }
  size_t Read(uint32_t round) {
    Dropper dropper;
    std::unique_ptr<Por::Flat::Traveller> traveller =
        Por::Flat::Traveller::Create(dropper, dictionary_, *Por::Construction::InMemoryUnitFactory::Instance());
    for (uint32_t i = 0; i < kObjects; ++i)
      Run([&](Async::ActionHandler& h) { return store_->ReadBySubject(SubjectGuid(round * kObjects + i), *traveller, h); });
    return dropper.units;
  }

 private:
  VelrunBench::BenchFile file_;
  Por::Flat::PredicateDictionary dictionary_;
  std::unique_ptr<Data::Database> db_;
  std::unique_ptr<Data::Connection> connection_;
  std::unique_ptr<Dml::DbTupleStore> store_;
  std::unique_ptr<Dml::IndexedPredicateRegistry> registry_;
};

// The plain side: the same tables and rows through the C API.
class PlainSide final : public Por::Flat::NullTupleProcessor, public Por::Flat::TupleVisitor {
 public:
  PlainSide() : file_("v2-plain.db") {
    VelrunBench::Check(sqlite3_open(file_.path().c_str(), &db_), db_);
    // The PRAGMAs, tables and indexes of a second-schema store file.
    Exec("PRAGMA case_sensitive_like=1; PRAGMA page_size = 4096; PRAGMA journal_mode=WAL;"
         "PRAGMA wal_autocheckpoint = 5000; PRAGMA synchronous = NORMAL;"
         "CREATE TABLE NumericTuple(Subject INTEGER, Predicate INTEGER, Value INTEGER, ValueType tinyint);"
         "CREATE INDEX NumericTupleSPO ON NumericTuple (Subject, Predicate, ValueType, Value);"
         "CREATE INDEX NumericTuplePOS ON NumericTuple (Predicate, ValueType, Value, Subject);"
         "CREATE INDEX NumericTupleOPS ON NumericTuple (Value, ValueType, Predicate, Subject);"
         "CREATE TABLE Predicate(id INTEGER PRIMARY KEY, value nvarchar(250));"
         "CREATE INDEX PredicateVI ON Predicate(value, id); CREATE INDEX PredicateIV ON Predicate(id, value);"
         "CREATE TABLE Subject(id INTEGER PRIMARY KEY, value nvarchar(40));"
         "CREATE INDEX SubjectVI ON Subject(value, id); CREATE INDEX SubjectIV ON Subject(id, value);"
         "CREATE TABLE NormTuple(Subject INTEGER, Predicate INTEGER, Value nvarchar(250), ValueType tinyint);"
         "CREATE INDEX NormTupleSP ON NormTuple(Subject, Predicate); CREATE INDEX NormTupleP ON NormTuple(Predicate);");
    Prepare("INSERT INTO NormTuple VALUES(?, ?, ?, ?)", &insert_);
    Prepare("INSERT INTO NumericTuple VALUES(?, ?, ?, ?)", &insert_numeric_);
    Prepare("INSERT INTO Subject VALUES(?, ?)", &insert_subject_);
    Prepare("INSERT INTO Predicate VALUES(?, ?)", &insert_predicate_);
    Prepare("SELECT Subject, Predicate, Value, ValueType FROM NormTuple WHERE Subject = ?", &select_);
  }
  ~PlainSide() override {
    for (sqlite3_stmt* s : {insert_, insert_numeric_, insert_subject_, insert_predicate_, select_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }

  void Write(const Por::View::Unit& object, uint32_t round) {
    Exec("BEGIN");
    for (uint32_t i = 0; i < kObjects; ++i) {
      Common::Guid subject = SubjectGuid(round * kObjects + i);
      int32_t id = static_cast<int32_t>(subject_ids_.size() + 1);
      subject_ids_.emplace(subject.data1, id);
      subjects_.push_back(subject);
      std::string text = Common::Guid::ToString(subject);
      sqlite3_bind_int(insert_subject_, 1, id);
      sqlite3_bind_text(insert_subject_, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      Step(insert_subject_);
      subject_id_ = id;
      Por::Flat::ProduceUnitTuples(object, subject, *this, dictionary_);
    }
    Exec("COMMIT");
  }
  size_t Read(uint32_t round) {
    Dropper dropper;
    std::unique_ptr<Por::Flat::Traveller> traveller =
        Por::Flat::Traveller::Create(dropper, dictionary_, *Por::Construction::InMemoryUnitFactory::Instance());
    for (uint32_t i = 0; i < kObjects; ++i) {
      sqlite3_bind_int(select_, 1, subject_ids_.at(SubjectGuid(round * kObjects + i).data1));
      while (sqlite3_step(select_) == SQLITE_ROW) {
        const Common::Guid& subject = subjects_[sqlite3_column_int(select_, 0) - 1];
        const Por::Flat::TuplePredicate& predicate = *predicates_[sqlite3_column_int(select_, 1) - 1];
        const void* value = sqlite3_column_blob(select_, 2);
        int size = sqlite3_column_bytes(select_, 2);
        Por::Flat::SimpleTuple tuple(subject, predicate, sqlite3_column_int(select_, 3), value, size);
        traveller->Process(tuple);
      }
      sqlite3_reset(select_);
      traveller->Finish();
    }
    return dropper.units;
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
      int32_t id = static_cast<int32_t>(predicates_.size() + 1);
      it = predicate_ids_.emplace(&compiled, id).first;
      predicates_.push_back(&compiled);
      const std::string& text = dictionary_.Render(compiled);
      sqlite3_bind_int(insert_predicate_, 1, id);
      sqlite3_bind_text(insert_predicate_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      Step(insert_predicate_);
      indexed_.push_back(text == ".record7.id" || text == ".list");
    }
    predicate_id_ = it->second;
  }
  void Value(int type, const void* data, size_t size) override {
    for (sqlite3_stmt* s : {insert_, insert_numeric_}) {
      if (s == insert_numeric_ && (!indexed_[predicate_id_ - 1] || !(type == 6 || type == 26))) continue;
      sqlite3_bind_int(s, 1, subject_id_);
      sqlite3_bind_int(s, 2, predicate_id_);
      sqlite3_bind_text(s, 3, size == 0 ? "" : static_cast<const char*>(data), static_cast<int>(size), SQLITE_STATIC);
      sqlite3_bind_int(s, 4, type);
      Step(s);
    }
  }

 private:
  void Exec(const char* sql) { VelrunBench::Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
  void Prepare(const char* sql, sqlite3_stmt** stmt) { VelrunBench::Check(sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr), db_); }
  void Step(sqlite3_stmt* stmt) {
    VelrunBench::Check(sqlite3_step(stmt), db_);
    sqlite3_reset(stmt);
  }

  VelrunBench::BenchFile file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insert_numeric_ = nullptr;
  sqlite3_stmt* insert_subject_ = nullptr;
  sqlite3_stmt* insert_predicate_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  Por::Flat::PredicateDictionary dictionary_;
  std::unordered_map<uint32_t, int32_t> subject_ids_;
  std::vector<Common::Guid> subjects_;
  std::unordered_map<const Por::Flat::TuplePredicate*, int32_t> predicate_ids_;
  std::vector<const Por::Flat::CompliedPredicate*> predicates_;
  std::vector<bool> indexed_;
  int32_t subject_id_ = 0;
  int32_t predicate_id_ = 0;
};

void BM_V2WriteAndRead(benchmark::State& state) {
  UnitPtr object = VelrunBench::MakeTupleObject(7);
  StoreSide store;
  PlainSide plain;
  struct {
    double store = 0, plain = 0;
  } write, read;
  uint32_t round = 0;
  for (auto _ : state) {
    double t0 = ThreadMilliseconds();
    store.Write(*object, round);
    double t1 = ThreadMilliseconds();
    plain.Write(*object, round);
    double t2 = ThreadMilliseconds();
    size_t a = store.Read(round);
    double t3 = ThreadMilliseconds();
    size_t b = plain.Read(round);
    double t4 = ThreadMilliseconds();
    if (a != kObjects || b != kObjects) state.SkipWithError("objects not read back");
    write.store += t1 - t0;
    write.plain += t2 - t1;
    read.store += t3 - t2;
    read.plain += t4 - t3;
    ++round;
  }
  state.counters["write_store_ms"] = write.store / state.iterations();
  state.counters["write_plain_ms"] = write.plain / state.iterations();
  state.counters["write_ratio"] = write.store / write.plain;
  state.counters["read_store_ms"] = read.store / state.iterations();
  state.counters["read_plain_ms"] = read.plain / state.iterations();
  state.counters["read_ratio"] = read.store / read.plain;
}
BENCHMARK(BM_V2WriteAndRead)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
