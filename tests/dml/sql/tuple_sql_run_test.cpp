// Translated queries run on SQLite against tuple tables made as the stores make them, in both
// dialects and with and without a store-name prefix: the subjects found, their order and grouping.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "data/run_sync.h"
#include "data/sqlite/database.h"
#include "dml/sql/array_holds.h"
#include "dml/sql/pattern_to_sql.h"
#include "dml/sql/test_recipient.h"
#include "dml/sql/tuple_tables.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"

namespace {

using namespace Por::Testing;
using DmlTest::Request;
using DmlTest::TupleObject;
using DmlTest::ValueRow;

Common::Guid MakeGuid(uint32_t n) {
  Common::Guid guid;
  guid.data1 = n;
  return guid;
}

std::vector<TupleObject> Objects() {
  auto object = [](uint32_t n, std::vector<ValueRow> rows) { return TupleObject{MakeGuid(n), int32_t(10 + n), rows}; };
  auto is = [](const char* v) { return ValueRow::Text("^Is", 13, v); };
  auto state = [](int v) { return ValueRow::Int(".State", 7, v); };
  auto name = [](const char* v) { return ValueRow::Text(".Name", 13, v); };
  auto size = [](int v) { return ValueRow::Int(".Size", 6, v); };
  auto ratio = [](double v) { return ValueRow::Dbl(".Ratio", v); };
  auto tag = [](const char* v) { return ValueRow::Text(".Tags", 31, v); };
  auto host = [](const char* v) { return ValueRow::Text(".Host", 13, v); };
  return {
      object(1, {is("Activity"), state(3), name("abc"), size(10), ratio(1e6), tag("x"), tag("y"), host("h1")}),
      object(2, {is("Activity"), state(5), name("abd"), size(2), ratio(0.5), tag("y"), host("h2")}),
      object(3, {is("Task"), state(3), name("xyz"), size(30), ratio(1e6), host("h1")}),
      object(4, {is("Activity"), state(-1), name("ab"), size(100), ratio(1.0 / 3), tag("x")}),
      object(5, {is("Activity"), state(7), name("q"), size(9)}),
      object(6, {name("abc")}),
  };
}

// A store file holding both schemas' tables under one prefix, filled with Objects().
class TupleFile {
 public:
  explicit TupleFile(const std::string& prefix)
      : names_(prefix), database_(Common::FromUtf8(dir_.at("tuples.db")), 1), connection_(database_.Open()),
        indexer_(prefix) {
    sqlite3* db = connection_->NativeHandle();
    // As the stores' databases do (DecorateDatabase).
    sqlite3_create_function(db, Dml::kArrayHoldsFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            &Dml::ArrayHoldsFunction, nullptr, nullptr);
    DmlTest::CreateV1Tables(db, names_.namesV1);
    DmlTest::CreateV2Tables(db, names_.namesV2);
    predicate_ids_ = {{"^Is", 1}, {".Host", 25}};
    DmlTest::Exec(db, "BEGIN");
    DmlTest::TupleWriter v1(db, names_, true, predicate_ids_);
    DmlTest::TupleWriter v2(db, names_, false, predicate_ids_);
    for (const TupleObject& object : Objects()) {
      v1.Write(object);
      v2.Write(object);
      indexer_.SetSubject(object.guid, object.subject_id);
      subject_names_[object.subject_id] = "o" + std::to_string(object.guid.data1);
      subject_names_by_text_[Dml::MakeSubjectText(object.guid, "0")] = "o" + std::to_string(object.guid.data1);
    }
    DmlTest::Exec(db, "COMMIT");
    for (const auto& p : predicate_ids_) indexer_.SetPredicate(p.first, p.second);
  }

  Data::Connection& Connection() { return *connection_; }
  Dml::SqlQueryRecipient& Recipient(int dialect) {
    return dialect == 0 ? static_cast<Dml::SqlQueryRecipient&>(indexer_) : v1_;
  }

  // The subjects the query's rows name, in row order, one entry per run of rows of one subject.
  std::vector<std::string> Run(const Dml::TupleQuerySql& sql, int dialect) {
    std::unique_ptr<Data::Command> command = connection_->CreateCommand(sql.NarrowText());
    Dml::CommandParametersBinder binder(*command);
    sql.bindings->Apply(binder);
    struct Rows final : Data::RecordHandler {
      void OnRecord(const Data::Record& record) override {
        std::string subject = dialect == 0 ? std::to_string(record.Int64(0)) : record.String(0);
        if (runs.empty() || runs.back() != subject) runs.push_back(subject);
      }
      int dialect = 0;
      std::vector<std::string> runs;
    } rows;
    rows.dialect = dialect;
    Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return command->Read(rows, h); });
    if (error) throw error;
    std::vector<std::string> out;
    for (const std::string& subject : rows.runs)
      out.push_back(dialect == 0 ? subject_names_.at(std::stoi(subject)) : subject_names_by_text_.at(subject));
    return out;
  }

  int64_t Count(const Dml::TupleQuerySql& sql) {
    std::unique_ptr<Data::Command> command = connection_->CreateCommand(sql.NarrowText());
    Dml::CommandParametersBinder binder(*command);
    sql.bindings->Apply(binder);
    struct Rows final : Data::RecordHandler {
      void OnRecord(const Data::Record& record) override { count = record.Int64(0); }
      int64_t count = -1;
    } rows;
    Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return command->Read(rows, h); });
    if (error) throw error;
    return rows.count;
  }

 private:
  TempDir dir_;
  Dml::TableNames names_;
  Data::Sqlite::Database database_;
  std::unique_ptr<Data::Connection> connection_;
  std::map<std::string, int32_t> predicate_ids_;
  DmlTest::IndexerRecipient indexer_;
  Dml::SqlQueryRecipient v1_{names_.namesV1};
  std::map<int32_t, std::string> subject_names_;
  std::map<std::string, std::string> subject_names_by_text_;
};

UnitPtr NoOptions() { return nullptr; }

UnitPtr Sorted(const std::string& name, UnitPtr leaf, bool descending, std::initializer_list<Prop> more = {}) {
  if (descending) Trait(*leaf, "Descending", Nil());
  UnitPtr options = Comp(more);
  Set(*options, "SortingOptions", Comp({{name, std::move(leaf)}}));
  return options;
}

struct RunCase {
  const char* name;
  std::function<UnitPtr()> pattern;
  std::function<UnitPtr()> options;
  std::vector<std::string> expected;
  bool ordered;
  std::vector<uint32_t> excluded;
};

TEST(TupleSqlRunTest, PatternsFindTheirSubjects) {
  auto activity = [] { return With(Comp({}), "Is", Str(u"Activity")); };
  const std::vector<RunCase> cases = {
      {"string equality (its key is above 2^31)", [] { return Comp({{"Name", Str(u"abc")}}); }, NoOptions,
       {"o1", "o6"}, false, {}},
      {"Greater on an SDWord, -1 included", [] { return Comp({{"State", With(SDW(0), "Greater", SDW(2))}}); },
       NoOptions, {"o1", "o2", "o3", "o5"}, false, {}},
      {"Between compares numbers, not texts",
       [] { return Comp({{"Size", With(DW(0), "Between", Comp({{"From", DW(5)}, {"To", DW(50)}}))}}); }, NoOptions,
       {"o1", "o3", "o5"}, false, {}},
      {"LIKE", [] { return Comp({{"Name", With(Str(u""), "Like", Str(u"ab%"))}}); }, NoOptions,
       {"o1", "o2", "o4", "o6"}, false, {}},
      {"Not", [&] { return With(activity(), "Not", Comp({{"State", SDW(3)}})); }, NoOptions, {"o2", "o4", "o5"},
       false, {}},
      {"ValueIncludedInArray", [] { return Comp({{"Tags", With(Arr({}), "ValueIncludedInArray", Str(u"x"))}}); },
       NoOptions, {"o1", "o4"}, false, {}},
      {"sort descending with limit and offset", activity,
       [] { return Sorted("Size", DW(0), true, {{"LimitOptions", DW(2)}, {"OffsetOptions", DW(1)}}); },
       {"o1", "o5"}, true, {}},
      {"numeric sort ascending with a limit", [] { return Comp({{"State", With(SDW(0), "AnyValue", Nil())}}); },
       [] { return Sorted("Size", DW(0), false, {{"LimitOptions", DW(3)}}); }, {"o2", "o5", "o1"}, true, {}},
      {"string sort", [] { return Comp({{"Size", With(DW(0), "AnyValue", Nil())}}); },
       [] { return Sorted("Name", Str(u""), false); }, {"o4", "o1", "o2", "o5", "o3"}, true, {}},
      {"excluded ids, one unknown", [] { return Comp({{"Name", With(Str(u""), "Like", Str(u"ab%"))}}); }, NoOptions,
       {"o2", "o4", "o6"}, false, {1, 99}},
      {"Double 1000000", [] { return Comp({{"Ratio", Dbl(1e6)}}); }, NoOptions, {"o1", "o3"}, false, {}},
      {"Double 1/3", [] { return Comp({{"Ratio", Dbl(1.0 / 3)}}); }, NoOptions, {"o4"}, false, {}},
      {"Double below 0.6", [] { return Comp({{"Ratio", With(Dbl(0), "Less", Dbl(0.6))}}); }, NoOptions,
       {"o2", "o4"}, false, {}},
      {"ValueIn", [] { return Comp({{"State", With(SDW(0), "ValueIn", Arr({SDW(3), SDW(7)}))}}); }, NoOptions,
       {"o1", "o3", "o5"}, false, {}},
      {"a Nil property needs the property", [] { return Comp({{"Host", Nil()}}); }, NoOptions, {"o1", "o2", "o3"},
       false, {}},
      {"two properties and a hinted predicate", [] { return Comp({{"Host", Str(u"h1")}, {"Name", Str(u"abc")}}); },
       NoOptions, {"o1"}, false, {}},
      {"Is with another property reads the SPO index", [&] { return With(Comp({{"State", SDW(3)}}), "Is", Str(u"Activity")); },
       NoOptions, {"o1"}, false, {}},
  };
  for (const char* prefix : {"", "X"}) {
    TupleFile file(prefix);
    for (int dialect = 0; dialect < 2; ++dialect) {
      for (const RunCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", prefix '" + prefix + "', dialect " + std::to_string(dialect));
        Dml::ReportSpecification spec = Request(c.pattern(), c.options());
        if (!c.excluded.empty()) {
          auto keys = std::make_shared<Dml::ReportSpecification::KeySet>();
          for (uint32_t n : c.excluded) keys->insert(MakeGuid(n));
          spec.AddKeys(keys);
        }
        Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(spec, file.Recipient(dialect));
        std::vector<std::string> found;
        try {
          found = file.Run(sql, dialect);
        } catch (const Common::Error& error) {
          ADD_FAILURE() << Common::ToUtf8(Common::Error::ToText(error)) << "\n" << sql.NarrowText();
          continue;
        }
        // Each subject's rows come as one run.
        std::set<std::string> distinct(found.begin(), found.end());
        EXPECT_EQ(distinct.size(), found.size()) << sql.NarrowText();
        if (!c.ordered) std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << sql.NarrowText();
      }
      Dml::TupleQuerySql count = Dml::BuildTupleQuerySql(
          Request(With(Comp({}), "Is", Str(u"Activity")), Comp({{"Counter", DmlTest::CounterOptions()},
                                                                {"LimitOptions", DW(1)}})),
          file.Recipient(dialect));
      EXPECT_EQ(file.Count(count), 4);
    }
  }
}

// The rows of one query plan whose parent is the top level, in plan order.
std::vector<std::string> TopLevelPlan(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    if (sqlite3_column_int(statement, 1) == 0)
      rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
  }
  sqlite3_finalize(statement);
  return rows;
}

TEST(TupleSqlRunTest, TuplesComeGroupedInSortOrderWhateverThePlannerPrefers) {
  TempDir dir;
  Data::Sqlite::Database database(Common::FromUtf8(dir.at("plan.db")), 1);
  std::unique_ptr<Data::Connection> connection = database.Open();
  sqlite3* db = connection->NativeHandle();
  DmlTest::CreateV2Tables(db, Dml::TableNamesV2(""));
  // 5000 subjects have a .Size (predicate 2) in NumericTuple, but NormTuple holds only five of them,
  // with 1000 tuples each: with statistics, the planner would rather scan NormTuple first, in the
  // order of its subjects.
  DmlTest::Exec(db,
                "WITH RECURSIVE n(s) AS (SELECT 1 UNION ALL SELECT s + 1 FROM n WHERE s < 5000) "
                "INSERT INTO NumericTuple SELECT s, 2, (s * 7919) % 10000, 6 FROM n");
  DmlTest::Exec(db,
                "WITH RECURSIVE p(p) AS (SELECT 2 UNION ALL SELECT p + 1 FROM p WHERE p < 1001) "
                "INSERT INTO NormTuple SELECT s.Subject, p.p, CASE p.p WHEN 2 THEN s.Value ELSE p.p END, 6 "
                "FROM p, (SELECT Subject, Value FROM NumericTuple WHERE Subject <= 5) s");
  DmlTest::Exec(db, "ANALYZE");
  DmlTest::IndexerRecipient recipient;
  recipient.SetPredicate(".Size", 2);
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "with a limit" : "without a limit");
    UnitPtr options = limited ? Sorted("Size", DW(0), true, {{"LimitOptions", DW(100000)}})
                              : Sorted("Size", DW(0), true);
    Dml::TupleQuerySql sql =
        Dml::BuildTupleQuerySql(Request(Comp({{"Size", With(DW(0), "AnyValue", Nil())}}), std::move(options)), recipient);
    std::string text = sql.NarrowText();
    std::string comma_join = text;
    comma_join.replace(comma_join.find(" CROSS JOIN "), 12, ", ");
    // The alias of the outermost loop: "SCAN t" or "SEARCH ti USING ...".
    auto first_loop = [](const std::vector<std::string>& plan) {
      for (const std::string& row : plan) {
        if (row.rfind("SCAN ", 0) != 0 && row.rfind("SEARCH ", 0) != 0) continue;
        size_t start = row.find(' ') + 1;
        return row.substr(start, row.find(' ', start) - start);
      }
      return std::string();
    };
    EXPECT_EQ(first_loop(TopLevelPlan(db, comma_join)), "t") << "the data no longer tempts";
    EXPECT_EQ(first_loop(TopLevelPlan(db, text)), "ti");

    std::unique_ptr<Data::Command> command = connection->CreateCommand(text);
    Dml::CommandParametersBinder binder(*command);
    sql.bindings->Apply(binder);
    struct Rows final : Data::RecordHandler {
      void OnRecord(const Data::Record& record) override {
        int64_t subject = record.Int64(0);
        if (runs.empty() || runs.back().first != subject) runs.emplace_back(subject, 0);
        ++runs.back().second;
      }
      std::vector<std::pair<int64_t, int>> runs;
    } rows;
    ASSERT_TRUE(Data::RunSync([&](Async::ActionHandler& h) { return command->Read(rows, h); }).IsEmpty());
    // Sizes 9595, 7919, 5838, 3757, 1676: descending, each subject's 1000 tuples in one run.
    EXPECT_EQ(rows.runs, (std::vector<std::pair<int64_t, int>>{{5, 1000}, {1, 1000}, {2, 1000}, {3, 1000}, {4, 1000}}));
  }
}

}  // namespace
