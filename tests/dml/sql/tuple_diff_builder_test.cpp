// The tuple diff builder: the row changes reported for the old and new states of one object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dml/sql/tuple_diff_builder.h"
#include "dml/sql/tuple_rows_support.h"
#include "por/unit_fixtures.h"

namespace {

using namespace Por::Testing;
using Dml::Tuples::DiffBuilder;
using Dml::Tuples::Tuple;
using DmlTest::RowText;

class ReportList final : public Dml::Tuples::TupleUpdater {
 public:
  void Insert(const Tuple& t) override { Add("I", t); }
  void Update(const Tuple& t) override { Add("U", t); }
  void Delete(const Tuple& t) override { Add("D", t); }
  std::string text;

 private:
  void Add(const char* kind, const Tuple& t) { text += (text.empty() ? "" : " ") + (kind + RowText(t)); }
};

// The reports of updating `before` to `after`, both flattened for one GUID.
std::string Diff(const Por::View::Unit& before, const Por::View::Unit& after) {
  Common::Guid guid;
  guid.data1 = 1;
  ReportList reports;
  DiffBuilder builder(reports);
  Dml::SubjectGuidDecorator old_side(guid, builder.GetTuplesFiller());
  DmlTest::FlattenInto(before, old_side);
  Dml::SubjectGuidDecorator new_side(guid, builder.GetDiffFiller());
  DmlTest::FlattenInto(after, new_side);
  builder.Finish();
  return reports.text;
}

#define S "00000001-0000-0000-0000-000000000000-0"

struct Case {
  const char* name;
  std::function<UnitPtr()> before;
  std::function<UnitPtr()> after;
  const char* reports;
};

TEST(TupleDiffBuilder, Reports) {
  auto object = [] {
    return With(Comp({{"a", DW(1)}, {"b", Str(u"x")}, {"c", Comp({{"d", Bool(true)}})}}), "Is", Str(u"A"));
  };
  const std::vector<Case> cases = {
      {"unchanged", object, object, ""},
      {"both empty", [] { return Comp({}); }, [] { return Comp({}); }, ""},
      {"from empty", [] { return Comp({}); }, [] { return With(Comp({{"a", DW(1)}}), "t", DW(2)); },
       "I(" S ",3,.a,1,6) I(" S ",2,^t,2,6)"},
      {"changed property", object,
       [] { return With(Comp({{"a", DW(2)}, {"b", Str(u"x")}, {"c", Comp({{"d", Bool(true)}})}}), "Is", Str(u"A")); },
       "U(" S ",3,.a,2,6)"},
      {"removed and new property", object,
       [] { return With(Comp({{"a", DW(1)}, {"b", Str(u"x")}, {"e", Nil()}}), "Is", Str(u"A")); },
       "I(" S ",3,.e,,0) D(" S ",3,.c.d,1,1)"},
      {"trait values A, B become B, C", [] { return With(With(Comp({}), "t", DW(1)), "t", DW(2)); },
       [] { return With(With(Comp({}), "t", DW(2)), "t", DW(3)); }, "I(" S ",2,^t,3,6) D(" S ",2,^t,1,6)"},
      {"one of two trait values of one text removed",
       [] { return With(With(Comp({}), "t", Dbl(1.0000001)), "t", Dbl(1.0000002)); },
       [] { return With(Comp({}), "t", Dbl(1.0000001)); }, "D(" S ",2,^t,1,10)"},
      {"same text, other value type", [] { return Comp({{"a", DW(5)}}); }, [] { return Comp({{"a", Word(5)}}); },
       "U(" S ",3,.a,5,4)"},
      {"changed simple root", [] { return With(DW(5), "t", Nil()); }, [] { return With(DW(6), "t", Nil()); },
       "U(" S ",4,value,6,6)"},
      {"unchanged simple root", [] { return Str(u"r"); }, [] { return Str(u"r"); }, ""},
      {"root becomes composite", [] { return DW(5); }, [] { return Comp({{"a", DW(5)}}); },
       "I(" S ",3,.a,5,6) D(" S ",4,value,5,6)"},
      {"everything removed", object, [] { return Comp({}); },
       "D(" S ",3,.a,1,6) D(" S ",3,.b,x,13) D(" S ",3,.c.d,1,1) D(" S ",2,^Is,A,13)"},
      {"changed element", [] { return Arr({DW(1), DW(2)}); }, [] { return Arr({DW(1), DW(3)}); },
       "U(" S ",1,0000000001,3,6)"},
  };
  for (const Case& c : cases) {
    UnitPtr before = c.before();
    UnitPtr after = c.after();
    EXPECT_EQ(Diff(*before, *after), c.reports) << c.name;
  }
}

Tuple Row(int type, const char16_t* predicate, const char16_t* value, int value_type) {
  Tuple t;
  t.Subject = "s";
  t.Type = type;
  t.Predicate = predicate;
  t.Value = value;
  t.ValueType = value_type;
  return t;
}

// Records fed directly: several old records under one key.
TEST(TupleDiffBuilder, SeveralOldRecordsOfOneKey) {
  ReportList reports;
  DiffBuilder builder(reports);
  Dml::Tuples::TupleConsumer& old_side = builder.GetTuplesFiller();
  old_side.Consume(Row(3, u".p", u"1", 6));
  old_side.Consume(Row(3, u".p", u"2", 6));
  old_side.Consume(Row(2, u"^t", u"b", 13));
  old_side.Consume(Row(2, u"^t", u"a", 13));
  old_side.Consume(Row(2, u"^t", u"a", 13));
  old_side.Consume(Row(2, u"^t", u"c", 13));
  Dml::Tuples::TupleConsumer& new_side = builder.GetDiffFiller();
  new_side.Consume(Row(3, u".p", u"3", 6));  // both old values differ: two updates
  new_side.Consume(Row(2, u"^t", u"a", 13));  // keeps one of the two equal old values
  new_side.Consume(Row(3, u".p", u"4", 6));  // the key's old records are used up: an insert
  builder.Finish();
  EXPECT_EQ(reports.text,
            "U(s,3,.p,3,6) U(s,3,.p,3,6) I(s,3,.p,4,6) D(s,2,^t,b,13) D(s,2,^t,a,13) D(s,2,^t,c,13)");

  // Finish emptied the builder: it starts over.
  reports.text.clear();
  builder.GetDiffFiller().Consume(Row(2, u"^t", u"a", 13));
  builder.Finish();
  EXPECT_EQ(reports.text, "I(s,2,^t,a,13)");
}

// Many values under one key: no walk over the whole run per new value.
TEST(TupleDiffBuilder, WideRuns) {
  const uint32_t n = 50000;
  ReportList reports;
  DiffBuilder builder(reports);
  Tuple t = Row(2, u"^t", u"", 6);
  for (uint32_t i = 0; i < n; ++i) {
    t.Value = Common::FromUtf8(std::to_string(i));
    builder.GetTuplesFiller().Consume(t);
  }
  for (uint32_t i = n; i > 1; --i) {
    t.Value = Common::FromUtf8(std::to_string(i));
    builder.GetDiffFiller().Consume(t);
  }
  builder.Finish();
  EXPECT_EQ(reports.text, "I(s,2,^t,50000,6) D(s,2,^t,0,6) D(s,2,^t,1,6)");

  // One property key: the first new record updates every old one, the later ones find the run
  // used up and are inserted.
  struct Counts final : Dml::Tuples::TupleUpdater {
    void Insert(const Tuple&) override { ++inserts; }
    void Update(const Tuple&) override { ++updates; }
    void Delete(const Tuple&) override { ++deletes; }
    uint32_t inserts = 0, updates = 0, deletes = 0;
  } counts;
  DiffBuilder properties(counts);
  Tuple p = Row(3, u".p", u"old", 6);
  for (uint32_t i = 0; i < n; ++i) properties.GetTuplesFiller().Consume(p);
  p.Value = u"new";
  for (uint32_t i = 0; i < n; ++i) properties.GetDiffFiller().Consume(p);
  properties.Finish();
  EXPECT_EQ(counts.updates, n);
  EXPECT_EQ(counts.inserts, n - 1);
  EXPECT_EQ(counts.deletes, 0u);
}

}  // namespace
