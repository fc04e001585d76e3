// Read patterns translated into SQL over a V1-shaped tuple table of 100,000 objects (six values
// each), against the plain SQLite C API on the same file, in one run:
// - translate and run: the pattern translated, its text prepared through the data layer, bound
//   from the translation's bindings and read to the end, against preparing the same text with
//   sqlite3_prepare_v2, binding the same values by name and stepping every row;
// - translate alone: the translation against sqlite3_prepare_v2 and finalize of its text.
// Counters per pattern: microseconds of processor time of our side per iteration and the ratio
// (ours / plain, lower is better);
// "all" sums the patterns. The two sides alternate, pattern by pattern. The file goes to $TMPDIR
// (or /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "data/run_sync.h"
#include "data/sqlite/database.h"
#include "dml/sql/pattern_to_sql.h"
#include "dml/sql/tuple_tables.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_fixtures.h"

namespace {

constexpr int kObjects = 100000;

using Por::Construction::InMemoryUnitFactory;
using Por::Testing::UnitPtr;

// Processor time of the calling thread: the machine is shared, and a side that loses the processor
// for a while must not be charged for it.
double ThreadMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

Por::Construction::UnitFactory& F() { return *InMemoryUnitFactory::Instance(); }

using Por::Testing::Comp;
using Por::Testing::With;

struct Pattern {
  const char* name;
  std::function<UnitPtr()> pattern;
  std::function<UnitPtr()> options;
};

std::vector<Pattern> Patterns() {
  auto none = [] { return UnitPtr(); };
  return {
      {"equality", [] { return Comp({{"Name", F().CreateString(u"name4242")}}); }, none},
      {"equality_1000", [] { return Comp({{"Host", F().CreateString(u"host7")}}); }, none},
      {"range_cast",
       [] {
         return Comp({{"Size", With(F().CreateDWord(0), "Between",
                                         Comp({{"From", F().CreateDWord(1000)}, {"To", F().CreateDWord(1999)}}))}});
       },
       none},
      {"like", [] { return Comp({{"Name", With(F().CreateString(u""), "Like", F().CreateString(u"name12%"))}}); },
       none},
      {"not",
       [] {
         UnitPtr pattern = Comp({{"Host", F().CreateString(u"host5")}});
         return With(std::move(pattern), "Not", Comp({{"State", F().CreateSDWord(5)}}));
       },
       none},
      {"sort_limit_offset", [] { return Comp({{"Host", F().CreateString(u"host5")}}); },
       [] {
         UnitPtr leaf = With(F().CreateDWord(0), "Descending", F().CreateNil());
         return Comp({{"SortingOptions", Comp({{"Size", std::move(leaf)}})},
                           {"LimitOptions", F().CreateDWord(10)},
                           {"OffsetOptions", F().CreateDWord(5)}});
       }},
      {"count",
       [] { return Comp({{"State", F().CreateSDWord(3)}}); },
       [] {
         return Comp({{"Counter", Comp({{"CounterObjectTemplate", Comp({})}})}});
       }},
  };
}

// The shared V1-shaped file, made once.
class TupleFile {
 public:
  TupleFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/velrun-pattern-bench-" +
            std::to_string(::getpid()) + ".db";
    std::remove(path_.c_str());
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path_);
    DmlTest::Exec(db_, "PRAGMA case_sensitive_like=1");
    Dml::TableNames names("");
    DmlTest::CreateV1Tables(db_, names.namesV1);
    std::map<std::string, int32_t> ids;
    DmlTest::TupleWriter writer(db_, names, true, ids);
    DmlTest::Exec(db_, "BEGIN");
    for (int i = 0; i < kObjects; ++i) {
      Common::Guid guid;
      guid.data1 = static_cast<uint32_t>(i + 1);
      using DmlTest::ValueRow;
      writer.Write(DmlTest::TupleObject{guid, i + 1,
                                        {ValueRow::Text("^Is", 13, i % 4 == 0 ? "Task" : "Activity"),
                                         ValueRow::Int(".State", 7, i % 10),
                                         ValueRow::Text(".Name", 13, "name" + std::to_string(i)),
                                         ValueRow::Int(".Size", 6, i),
                                         ValueRow::Dbl(".Ratio", i / 7.0),
                                         ValueRow::Text(".Host", 13, "host" + std::to_string(i % 100))}});
    }
    DmlTest::Exec(db_, "COMMIT");
    DmlTest::Exec(db_, "ANALYZE");
  }
  ~TupleFile() {
    sqlite3_close(db_);
    std::remove(path_.c_str());
  }
  const std::string& path() const { return path_; }
  sqlite3* db() const { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

TupleFile& File() {
  static TupleFile file;
  return file;
}

// The plain side: prepare, bind the translation's values by name, step every row.
int64_t PlainRun(sqlite3* db, const std::string& sql, const Dml::SqliteValueBindings& bindings) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  char name[32];
  for (size_t i = 0; i < bindings.Numbers().size(); ++i) {
    std::snprintf(name, sizeof name, "@n%zu", i);
    sqlite3_bind_int64(statement, sqlite3_bind_parameter_index(statement, name), bindings.Numbers()[i]);
  }
  for (size_t i = 0; i < bindings.Strings().size(); ++i) {
    std::snprintf(name, sizeof name, "@s%zu", i);
    std::string text = Common::ToUtf8(bindings.Strings()[i]);
    sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, name), text.data(),
                      static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) rows += 1 + sqlite3_column_bytes(statement, 0);
  sqlite3_finalize(statement);
  return rows;
}

class CountRows final : public Data::RecordHandler {
 public:
  void OnRecord(const Data::Record& record) override { rows += 1 + static_cast<int64_t>(record.BlobData(0).second); }
  int64_t rows = 0;
};

// Our side: translate, prepare through the data layer, bind, read.
int64_t OursRun(Data::Connection& connection, const Dml::ReportSpecification& spec, Dml::SqlQueryRecipient& recipient) {
  Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(spec, recipient);
  std::unique_ptr<Data::Command> command = connection.CreateCommand(sql.NarrowText());
  Dml::CommandParametersBinder binder(*command);
  sql.bindings->Apply(binder);
  CountRows rows;
  Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return command->Read(rows, h); });
  if (error) throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
  return rows.rows;
}

struct Side {
  double ours = 0;
  double plain = 0;
};

void Report(benchmark::State& state, const std::vector<Pattern>& patterns, const std::vector<Side>& sides) {
  Side all;
  for (size_t i = 0; i < patterns.size(); ++i) {
    state.counters[std::string(patterns[i].name) + "_us"] = sides[i].ours / state.iterations();
    state.counters[std::string(patterns[i].name) + "_ratio"] = sides[i].ours / sides[i].plain;
    all.ours += sides[i].ours;
    all.plain += sides[i].plain;
  }
  state.counters["all_ours_us"] = all.ours / state.iterations();
  state.counters["all_plain_us"] = all.plain / state.iterations();
  state.counters["all_ratio"] = all.ours / all.plain;
}

void BM_TranslateAndRun(benchmark::State& state) {
  TupleFile& file = File();
  Data::Sqlite::Database database(Common::FromUtf8(file.path()), 1);
  std::unique_ptr<Data::Connection> connection = database.Open();
  connection->ExecuteScript("PRAGMA case_sensitive_like=1;");
  Dml::SqlQueryRecipient recipient{Dml::TableNamesV1("")};
  std::vector<Pattern> patterns = Patterns();
  std::vector<Dml::ReportSpecification> specs;
  std::vector<Dml::TupleQuerySql> sqls;
  for (const Pattern& p : patterns) {
    UnitPtr options = p.options();
    specs.emplace_back(std::shared_ptr<const Por::View::Unit>(p.pattern()),
                       std::shared_ptr<const Por::View::Unit>(std::move(options)), F());
    sqls.push_back(Dml::BuildTupleQuerySql(specs.back(), recipient));
  }
  std::vector<Side> sides(patterns.size());
  for (auto _ : state) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      const std::string text = sqls[i].NarrowText();
      for (int round = 0; round < 2; ++round) {
        double start = ThreadMicroseconds();
        int64_t plain_rows = PlainRun(file.db(), text, *sqls[i].bindings);
        sides[i].plain += ThreadMicroseconds() - start;
        start = ThreadMicroseconds();
        int64_t our_rows = OursRun(*connection, specs[i], recipient);
        sides[i].ours += ThreadMicroseconds() - start;
        if (plain_rows != our_rows) state.SkipWithError("the two sides read different rows");
      }
    }
  }
  Report(state, patterns, sides);
}
BENCHMARK(BM_TranslateAndRun)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_TranslateAgainstPrepare(benchmark::State& state) {
  TupleFile& file = File();
  Dml::SqlQueryRecipient recipient{Dml::TableNamesV1("")};
  std::vector<Pattern> patterns = Patterns();
  std::vector<Dml::ReportSpecification> specs;
  std::vector<std::string> texts;
  for (const Pattern& p : patterns) {
    UnitPtr options = p.options();
    specs.emplace_back(std::shared_ptr<const Por::View::Unit>(p.pattern()),
                       std::shared_ptr<const Por::View::Unit>(std::move(options)), F());
    texts.push_back(Dml::BuildTupleQuerySql(specs.back(), recipient).NarrowText());
  }
  std::vector<Side> sides(patterns.size());
  size_t length = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < patterns.size(); ++i) {
      double start = ThreadMicroseconds();
      for (int round = 0; round < 100; ++round) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(file.db(), texts[i].c_str(), -1, &statement, nullptr);
        sqlite3_finalize(statement);
      }
      sides[i].plain += ThreadMicroseconds() - start;
      start = ThreadMicroseconds();
      for (int round = 0; round < 100; ++round) length += Dml::BuildTupleQuerySql(specs[i], recipient).text.size();
      sides[i].ours += ThreadMicroseconds() - start;
    }
  }
  benchmark::DoNotOptimize(length);
  Report(state, patterns, sides);
}
BENCHMARK(BM_TranslateAgainstPrepare)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
