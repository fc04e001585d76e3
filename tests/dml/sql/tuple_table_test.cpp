// Version-1 rows in a store table: objects written through the flattener and updated through the
// diff builder with the store's statements leave exactly the rows of their current state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "data/run_sync.h"
#include "data/sqlite/database.h"
#include "dml/sql/tuple_diff_builder.h"
#include "dml/sql/tuple_rows_support.h"
#include "dml/sql/tuple_tables.h"
#include "fs/temp_dir.h"
#include "por/unit_fixtures.h"
#include "por/util/copy_unit.h"

namespace {

using namespace Por::Testing;
using Dml::Tuples::Tuple;

// The version-1 store's row statements over one table.
class TableUpdater final : public Dml::Tuples::TupleUpdater, public Dml::Tuples::TupleConsumer {
 public:
  TableUpdater(Data::Connection& connection, const std::string& table)
      : insert_(connection.CreateCommand("INSERT INTO " + table +
                                         "(Subject, Predicate, Value, ValueType, Type) "
                                         "VALUES(@subject, @predicate, @value, @value_type, @type)")),
        update_(connection.CreateCommand("UPDATE " + table +
                                         " SET Value = @value, ValueType = @value_type, Type = @type "
                                         "WHERE Subject = @subject AND Predicate = @predicate")),
        delete_(connection.CreateCommand("DELETE FROM " + table +
                                         " WHERE Subject = @subject AND Predicate = @predicate AND Value = @value "
                                         "AND ValueType = @value_type")) {}

  void Consume(const Tuple& t) override { Insert(t); }
  void Insert(const Tuple& t) override { Run(*insert_, t, true); }
  void Update(const Tuple& t) override { Run(*update_, t, true); }
  void Delete(const Tuple& t) override { Run(*delete_, t, false); }
  int statements = 0;

 private:
  void Run(Data::Command& command, const Tuple& t, bool with_type) {
    command.BindString(command.ParameterIndex("@subject"), t.Subject);
    command.BindWString(command.ParameterIndex("@predicate"), t.Predicate);
    command.BindWString(command.ParameterIndex("@value"), t.Value);
    command.BindInt32(command.ParameterIndex("@value_type"), t.ValueType);
    if (with_type) command.BindInt32(command.ParameterIndex("@type"), t.Type);
    Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return command.Execute(h); });
    if (error) throw error;
    ++statements;
  }

  std::unique_ptr<Data::Command> insert_;
  std::unique_ptr<Data::Command> update_;
  std::unique_ptr<Data::Command> delete_;
};

class RowReader final : public Data::RecordHandler {
 public:
  void OnRecord(const Data::Record& r) override {
    Tuple t;
    t.Subject = r.String(0);
    t.Type = r.Int32(1);
    t.Predicate = r.WString(2);
    t.Value = r.WString(3);
    t.ValueType = r.Int32(4);
    rows.push_back(DmlTest::RowText(t));
  }
  std::vector<std::string> rows;
};

// Random objects for one GUID, and new states of them: each draw of a new state keeps, changes,
// drops or adds properties and traits of the old one. Arrays, errors and blobs appear, as the
// store hides them. Values of one trait name on one unit have distinct texts: equal rows under
// one trait would be deleted together by the store's DELETE.
class ObjectMaker {
 public:
  explicit ObjectMaker(uint32_t seed) : rng_(seed) {}

  UnitPtr Make() { return Pick(8) == 0 ? WithTraits(Scalar(), 1) : WithTraits(Composite(2), 2); }

  // A new state: now and then a fresh object, else the old one with a few properties set or
  // removed and a trait name removed or added.
  UnitPtr Change(const Por::View::Unit& old_state) {
    UnitPtr next = Por::Util::CopyUnit(old_state, F());
    Por::Construction::CompositeValue* composite = CompositeIn(*next);
    if (composite == nullptr || Pick(5) == 0) return Make();
    for (int i = Pick(4); i > 0; --i) {
      std::string name = Name();
      if (Pick(3) == 0) {
        composite->Remove(Por::NameRef(name));
      } else {
        Set(*next, Por::NameRef(name), Property(1));
      }
    }
    if (Pick(3) == 0) next->GetTraits().Remove(Por::NameRef(Pick(2) == 0 ? std::string("t") : Name()));
    if (Pick(3) == 0) Trait(*next, "t", TraitValue());
    return next;
  }

 private:
  static Por::Construction::CompositeValue* CompositeIn(Por::Construction::Unit& unit) {
    struct Finder final : Por::Construction::NullVisitor {
      Por::Construction::CompositeValue* value = nullptr;
      void VisitComposite(Por::Construction::CompositeValue& v) override { value = &v; }
    } finder;
    unit.Accept(finder);
    return finder.value;
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Name() {
    static const char* const names[] = {"a", "b", "Is", "a.b", "x^y", "n\xC3\xA9", "State", "long_name", "c"};
    return names[Pick(9)];
  }

  Common::WString Text() {
    static const char16_t chars[] = u"ab.^ \u00e9\u4e2dxyz";
    Common::WString text;
    for (int i = Pick(5); i > 0; --i) text.push_back(chars[Pick(11)]);
    return text;
  }

  UnitPtr Scalar() {
    switch (Pick(16)) {
      case 0: return Nil();
      case 1: return Bool(Pick(2) == 1);
      case 2: return Byte(static_cast<uint8_t>(rng_()));
      case 3: return SByte(static_cast<int8_t>(rng_()));
      case 4: return Word(static_cast<uint16_t>(Pick(3)));
      case 5: return DW(static_cast<uint32_t>(Pick(3)));
      case 6: return SDW(static_cast<int32_t>(rng_()));
      case 7: return QW(rng_());
      case 8: return SQW(static_cast<int64_t>(rng_()));
      case 9: return Dbl(std::ldexp(static_cast<double>(static_cast<int32_t>(rng_())), Pick(80) - 40));
      case 10: {
        Common::Guid guid;
        guid.data1 = static_cast<uint32_t>(rng_());
        return GuidU(guid);
      }
      case 11: return Arr({DW(1)});
      case 12: return Err(5);
      case 13: return Bytes({1, 2});
      default: return Str(Text());
    }
  }

  // A trait value: a number with a text of its own (doubles exact in six digits) or a fresh string.
  UnitPtr TraitValue() {
    switch (Pick(4)) {
      case 0: return QW(rng_());
      case 1: return Dbl(static_cast<double>(Pick(100000)) + 0.5);
      case 2: return Str(Common::FromUtf8(std::to_string(rng_())));
      default: return SWord(static_cast<int16_t>(rng_()));
    }
  }

  UnitPtr WithTraits(UnitPtr unit, int depth) {
    for (int i = Pick(3); i > 0; --i) {
      UnitPtr value = TraitValue();
      if (depth > 0 && Pick(4) == 0) value = WithTraits(std::move(value), depth - 1);
      Trait(*unit, Pick(2) == 0 ? "t" : Name(), std::move(value));
    }
    return unit;
  }

  UnitPtr Property(int depth) {
    UnitPtr value = depth > 0 && Pick(4) == 0 ? Composite(depth - 1) : Scalar();
    return WithTraits(std::move(value), depth);
  }

  UnitPtr Composite(int depth) {
    UnitPtr composite = Comp({});
    for (int i = Pick(7); i > 0; --i) Set(*composite, Por::NameRef(Name()), Property(depth));
    return composite;
  }

  std::mt19937 rng_;
};

void UpdateObjectsAndCompare() {
  TempDir dir;
  Data::Sqlite::Database database(Common::FromUtf8(dir.at("v1.db")), 1);
  std::unique_ptr<Data::Connection> connection = database.Open();
  const Dml::TableNamesV1 names("");
  DmlTest::CreateV1Tables(connection->NativeHandle(), names);
  TableUpdater table(*connection, names.tupleTable);
  DmlTest::Exec(connection->NativeHandle(), "BEGIN");

  const int kObjects = 300;
  std::vector<Common::Guid> guids(kObjects);
  std::vector<UnitPtr> states(kObjects);
  ObjectMaker maker(11);
  for (int i = 0; i < kObjects; ++i) {
    guids[i].data1 = static_cast<uint32_t>(i + 1);
    guids[i].data4[7] = static_cast<uint8_t>(i);
    states[i] = maker.Make();
    Dml::SubjectGuidDecorator decorator(guids[i], table);
    DmlTest::FlattenInto(*states[i], decorator, true);
  }
  const int inserted = table.statements;
  int reported = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kObjects; ++i) {
      UnitPtr next = maker.Change(*states[i]);
      Dml::Tuples::DiffBuilder builder(table);
      Dml::SubjectGuidDecorator old_side(guids[i], builder.GetTuplesFiller());
      DmlTest::FlattenInto(*states[i], old_side, true);
      Dml::SubjectGuidDecorator new_side(guids[i], builder.GetDiffFiller());
      DmlTest::FlattenInto(*next, new_side, true);
      builder.Finish();
      states[i] = std::move(next);
    }
  }
  reported = table.statements - inserted;
  DmlTest::Exec(connection->NativeHandle(), "COMMIT");

  std::vector<std::string> expected;
  for (int i = 0; i < kObjects; ++i) {
    DmlTest::TupleList list;
    Dml::SubjectGuidDecorator decorator(guids[i], list);
    DmlTest::FlattenInto(*states[i], decorator, true);
    for (const Tuple& t : list.tuples) expected.push_back(DmlTest::RowText(t));
  }
  RowReader reader;
  std::unique_ptr<Data::Command> select =
      connection->CreateCommand("SELECT Subject, Type, Predicate, Value, ValueType FROM " + names.tupleTable);
  Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return select->Read(reader, h); });
  ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
  std::sort(expected.begin(), expected.end());
  std::sort(reader.rows.begin(), reader.rows.end());
  EXPECT_GT(expected.size(), 2000u);
  EXPECT_GT(reported, 0);
  EXPECT_EQ(reader.rows, expected);
}

TEST(TupleTable, UpdatesLeaveTheRowsOfTheNewState) {
  try {
    UpdateObjectsAndCompare();
  } catch (const Common::Error& error) {
    FAIL() << Common::ToUtf8(Common::Error::ToText(error));
  }
}

}  // namespace
