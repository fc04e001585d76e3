// Pattern translation: the SQL texts and bindings of patterns, constraints and request options in
// both dialects, and the pattern errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "data/sqlite/murmur.h"
#include "dml/dml_error.h"
#include "dml/sql/array_holds.h"
#include "dml/sql/pattern_to_sql.h"
#include "dml/support/dml_fixtures.h"
#include "dml/sql/sql_test_support.h"
#include "dml/sql/test_recipient.h"

namespace {

using namespace Por::Testing;
using DmlTest::BindingsText;
using DmlTest::IndexerRecipient;
using DmlTest::Request;

const char kV1Table[] = "XBusinessObjects";

std::string Key(const std::string& text) {
  return std::to_string(static_cast<uint32_t>(Data::Sqlite::Murmur3Hash(text.data(), text.size())));
}

std::string Outer(const std::string& inner) {
  return "SELECT t.Subject as Subject, t.Predicate as Predicate, t.Value as Value, t.ValueType as ValueType FROM (" +
         inner + ") as ti CROSS JOIN NormTuple t WHERE t.Subject = ti.Subject ";
}

Common::Guid MakeGuid(uint32_t n) {
  Common::Guid guid;
  guid.data1 = n;
  return guid;
}

// The store recipients of the tests: the V2 indexer with fixed ids, the V1 one over prefix "X".
struct Recipients {
  Recipients() {
    for (auto& p : std::vector<std::pair<std::string, int32_t>>{
             {"^Is", 1}, {".State", 4}, {".Name", 7}, {".Host", 25}, {".Size", 100}, {".Tags", 101}, {".Ratio", 102}})
      v2.SetPredicate(p.first, p.second);
    v2.SetSubject(MakeGuid(1), 5);
    v2.SetSubject(MakeGuid(3), 12);
  }
  IndexerRecipient v2;
  Dml::SqlQueryRecipient v1{Dml::TableNamesV1("X")};
};

struct Case {
  const char* name;
  int dialect;
  std::function<UnitPtr()> pattern;
  std::function<UnitPtr()> options;
  std::string sql;
  std::string bindings;
};

UnitPtr NoOptions() { return nullptr; }

UnitPtr SortBy(const std::string& name, UnitPtr leaf, bool descending, std::initializer_list<Prop> more = {}) {
  if (descending) Trait(*leaf, "Descending", Nil());
  UnitPtr options = Comp(more);
  Set(*options, "SortingOptions", Comp({{name, std::move(leaf)}}));
  return options;
}

// Dialect 1 reads its subjects in id order (their texts sort as the ids do): every select of it but
// a count ends its ORDER BY with the subject.
std::string InIdOrder(const std::string& sql) {
  if (sql.empty() || sql.rfind("SELECT COUNT", 0) == 0) return sql;
  const size_t limit = sql.find(" LIMIT ");
  std::string head = limit == std::string::npos ? sql : sql.substr(0, limit);
  const std::string tail = limit == std::string::npos ? "" : sql.substr(limit);
  head += head.find(" ORDER BY ") == std::string::npos ? " ORDER BY t1.Subject" : ", t1.Subject";
  return head + tail;
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recipients recipients;
    Dml::SqlQueryRecipient& recipient = c.dialect == 0 ? static_cast<Dml::SqlQueryRecipient&>(recipients.v2)
                                                       : recipients.v1;
    Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(Request(c.pattern(), c.options()), recipient);
    EXPECT_EQ(Common::ToUtf8(sql.text), c.dialect == 1 ? InIdOrder(c.sql) : c.sql);
    EXPECT_EQ(BindingsText(*sql.bindings), c.bindings);
  }
}

TEST(PatternToSqlTest, WorkedExamples) {
  std::string v1_not_select = std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table +
                              " t1 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1";
  RunCases({
      {"dialect 0: equality on a string, limit 10", 0, [] { return Comp({{"Name", Str(u"abc")}}); },
       [] { return Comp({{"LimitOptions", DW(10)}}); },
       Outer("SELECT DISTINCT t1.Subject FROM NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND "
             "t1.Value=@n2 LIMIT @n3,@n4"),
       "n0=7 n1=13 n2=2859854335 n3=0 n4=10"},
      {"dialect 1: Not and ValueIncludedInArray", 1,
       [] {
         UnitPtr pattern = Comp({{"Tags", With(Arr({}), "ValueIncludedInArray", Str(u"x"))}});
         Trait(*pattern, "Not", Comp({{"State", SDW(3)}}));
         return pattern;
       },
       NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table +
           " t1 WHERE t1.Predicate=@s2 AND t1.ValueType=@n1 AND t1.Value=@s3 AND t1.Subject NOT IN (" +
           v1_not_select + ")",
       "n0=7 n1=31 s0=.State s1=3 s2=.Tags s3=x"},
      {"dialect 1: the same equality without options", 1, [] { return Comp({{"Name", Str(u"abc")}}); }, NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table +
           " t1 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1",
       "n0=13 s0=.Name s1=abc"},
  });
}

TEST(PatternToSqlTest, Constraints) {
  const std::string v1 = std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1 WHERE ";
  const std::string v2 = "SELECT DISTINCT t1.Subject FROM ";
  RunCases({
      {"dialect 1: Less on an SDWord casts to BIGINT", 1,
       [] { return Comp({{"State", With(SDW(0), "Less", SDW(5))}}); }, NoOptions,
       v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0 AND CAST(t1.Value AS BIGINT)<@s1", "n0=7 s0=.State s1=5"},
      {"dialect 0: native numbers compare without a cast, bound as text", 0,
       [] { return Comp({{"State", With(SDW(0), "Less", SDW(5))}}); }, NoOptions,
       Outer(v2 + "NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value<@s0"),
       "n0=4 n1=7 s0=5"},
      {"dialect 1: a Double compares as DOUBLE PRECISION, written with three exponent digits", 1,
       [] { return Comp({{"Ratio", With(Dbl(0), "GreaterEqual", Dbl(1e6))}}); }, NoOptions,
       v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0 AND CAST(t1.Value AS DOUBLE PRECISION)>=@s1",
       "n0=10 s0=.Ratio s1=1e+006"},
      {"dialect 1: Double equality", 1, [] { return Comp({{"Ratio", Dbl(1e6)}}); }, NoOptions,
       v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1", "n0=10 s0=.Ratio s1=1e+006"},
      {"dialect 0: a Double is bound as its exact text", 0, [] { return Comp({{"Ratio", Dbl(1.0 / 3)}}); }, NoOptions,
       Outer(v2 + "NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value=@s0"),
       "n0=102 n1=10 s0=0.3333333333333333"},
      {"dialect 0: Boolean as a number", 0, [] { return Comp({{"Size", Bool(true)}}); }, NoOptions,
       Outer(v2 + "NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value=@n2"),
       "n0=100 n1=1 n2=1"},
      {"dialect 0: LIKE reads the string table despite value keys", 0,
       [] { return Comp({{"Name", With(Str(u""), "Like", Str(u"a%_"))}}); }, NoOptions,
       Outer(v2 + "StringTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value LIKE @s0"),
       "n0=7 n1=13 s0=a%_"},
      {"dialect 0: an ordering comparison on a string reads the string table", 0,
       [] { return Comp({{"Name", With(Str(u""), "Greater", Str(u"m"))}}); }, NoOptions,
       Outer(v2 + "StringTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value>@s0"),
       "n0=7 n1=13 s0=m"},
      {"dialect 0: ValueIn of strings binds their keys as numbers", 0,
       [] { return Comp({{"Name", With(Str(u""), "In", Arr({Str(u"a"), Str(u"b")}))}}); }, NoOptions,
       Outer(v2 + "NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value IN (@n2, @n3)"),
       "n0=7 n1=13 n2=" + Key("a") + " n3=" + Key("b")},
      {"dialect 1: an empty ValueIn list", 1, [] { return Comp({{"Size", With(DW(0), "ValueIn", Arr({}))}}); },
       NoOptions, v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value IN ()", "n0=6 s0=.Size"},
      {"dialect 1: Between adds two ValueType conditions", 1,
       [] { return Comp({{"Size", With(DW(0), "Between", Comp({{"From", DW(1)}, {"To", DW(5)}}))}}); }, NoOptions,
       v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0 AND CAST(t1.Value AS BIGINT)>=@s1 AND t1.ValueType=@n1 AND "
            "CAST(t1.Value AS BIGINT)<=@s2",
       "n0=6 n1=6 s0=.Size s1=1 s2=5"},
      {"dialect 1: AnyValue only asks for the type", 1, [] { return Comp({{"Size", With(DW(0), "AnyValue", Nil())}}); },
       NoOptions, v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0", "n0=6 s0=.Size"},
      {"a Nil property only needs the predicate", 1, [] { return Comp({{"Name", Nil()}}); }, NoOptions,
       v1 + "t1.Predicate=@s0", "s0=.Name"},
      {"any trait drops the implicit equality but keeps the type; the trait's value comes first, a Nil asks for a Nil",
       1, [] { return Comp({{"Name", With(Str(u"abc"), "Source", Nil())}}); }, NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1, " + kV1Table +
           " t2 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t2.Subject=t1.Subject AND t2.Predicate=@s1 AND "
           "t2.ValueType=@n1",
       "n0=0 n1=13 s0=.Name^Source s1=.Name"},
      {"a trait's value is compared as a value: its own traits play no part", 1,
       [] { return Comp({{"Name", With(Str(u""), "Source", With(Str(u"S"), "Not", Str(u"S")))}}); }, NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1, " + kV1Table +
           " t2 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1 AND t2.Subject=t1.Subject AND "
           "t2.Predicate=@s2 AND t2.ValueType=@n1",
       "n0=13 n1=13 s0=.Name^Source s1=S s2=.Name"},
      {"a key keeps its value condition beside its trait's value", 1,
       [] { return Comp({{"Name", With(Str(u"abc"), "PrimaryKey", Nil())}}); }, NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1, " + kV1Table +
           " t2 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t2.Subject=t1.Subject AND t2.Predicate=@s1 AND "
           "t2.ValueType=@n1 AND t2.Value=@s2",
       "n0=0 n1=13 s0=.Name^PrimaryKey s1=.Name s2=abc"},
      {"dialect 0: a key's Nil trait is looked for in NormTuple", 0,
       [] { return Comp({{"Name", With(Str(u"abc"), "PrimaryKey", Nil())}}); }, NoOptions,
       Outer(v2 + "NormTuple t1, NumericTuple t2 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND "
                  "t2.Subject=t1.Subject AND t2.Predicate=@n2 AND t2.ValueType=@n3 AND t2.Value=@n4"),
       "n0=1007 n1=0 n2=7 n3=13 n4=" + Key("abc")},
      {"dialect 0: a Nil property is looked for in NormTuple", 0, [] { return Comp({{"Name", Nil()}}); }, NoOptions,
       Outer(v2 + "NormTuple t1 WHERE t1.Predicate=@n0"), "n0=7"},
      {"a Nil with a trait asks for a Nil value", 1,
       [] { return Comp({{"Name", With(Nil(), "PrimaryKey", Nil())}}); }, NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1, " + kV1Table +
           " t2 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t2.Subject=t1.Subject AND t2.Predicate=@s1 AND "
           "t2.ValueType=@n1",
       "n0=0 n1=0 s0=.Name^PrimaryKey s1=.Name"},
      {"a key with a constraint trait is no key", 1,
       [] { return Comp({{"Name", With(With(Str(u"abc"), "PrimaryKey", Nil()), "AnyValue", Nil())}}); }, NoOptions,
       std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1, " + kV1Table +
           " t2 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t2.Subject=t1.Subject AND t2.Predicate=@s1 AND "
           "t2.ValueType=@n1",
       "n0=0 n1=13 s0=.Name^PrimaryKey s1=.Name"},
      {"separators in names are doubled", 1, [] { return Comp({{"a.b", Comp({{"x^y", DW(1)}})}}); }, NoOptions,
       v1 + "t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1", "n0=6 s0=.a..b.x^^y s1=1"},
      {"ValueIncludedInArray: an element row with the item code, or an array kept whole holding it", 0,
       [] { return Comp({{"Tags", With(Arr({}), "ValueIncludedInArray", DW(4))}}); }, NoOptions,
       Outer(v2 + "NormTuple t1 WHERE t1.Predicate=@n5 AND t1.Subject IN (SELECT DISTINCT t1.Subject FROM "
                  "NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value=@n2 UNION SELECT "
                  "Subject FROM NormTuple WHERE Predicate=@n4 AND ValueType=@n3 AND array_holds_value(Value, @s0))"),
       "n0=101 n1=24 n2=4 n3=15 n4=101 n5=101 s0=" + Common::ToUtf8(Dml::ArrayHoldsOperandText(*DW(4)))},
      {"dialect 0: ^Is joined with others reads the SPO index", 0,
       [] { return With(Comp({{"Name", Str(u"abc")}}), "Is", Str(u"Activity")); }, NoOptions,
       Outer(v2 + "NumericTuple t1 INDEXED BY NumericTupleSPO , NumericTuple t2 WHERE t1.Predicate=@n0 AND "
                  "t1.ValueType=@n1 AND t1.Value=@n2 AND t2.Subject=t1.Subject AND t2.Predicate=@n3 AND "
                  "t2.ValueType=@n4 AND t2.Value=@n5"),
       "n0=1 n1=13 n2=" + Key("Activity") + " n3=7 n4=13 n5=" + Key("abc")},
      {"dialect 0: ^Is alone has no hint", 0, [] { return With(Comp({}), "Is", Str(u"Activity")); }, NoOptions,
       Outer(v2 + "NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value=@n2"),
       "n0=1 n1=13 n2=" + Key("Activity")},
      {"dialect 0: a value-indexed predicate reads the OPS index", 0, [] { return Comp({{"Host", Str(u"h")}}); },
       NoOptions,
       Outer(v2 + "NumericTuple t1 INDEXED BY NumericTupleOPS  WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND "
                  "t1.Value=@n2"),
       "n0=25 n1=13 n2=" + Key("h")},
      {"dialect 0: not on the string table", 0, [] { return Comp({{"Host", With(Str(u""), "Like", Str(u"h%"))}}); },
       NoOptions, Outer(v2 + "StringTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND t1.Value LIKE @s0"),
       "n0=25 n1=13 s0=h%"},
      {"dialect 0: Not binds its parameters first", 0,
       [] { return With(Comp({{"Size", DW(2)}}), "Not", Comp({{"State", SDW(3)}})); }, NoOptions,
       Outer(v2 + "NumericTuple t1 WHERE t1.Predicate=@n3 AND t1.ValueType=@n4 AND t1.Value=@n5 AND t1.Subject NOT IN "
                  "(SELECT DISTINCT t1.Subject FROM NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND "
                  "t1.Value=@n2)"),
       "n0=4 n1=7 n2=3 n3=100 n4=6 n5=2"},
  });
}

TEST(PatternToSqlTest, Options) {
  const std::string from1 = std::string("SELECT DISTINCT t1.Subject FROM ") + kV1Table + " t1";
  const std::string name_is_abc = " WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1";
  auto name = [] { return Comp({{"Name", Str(u"abc")}}); };
  RunCases({
      {"sort with limit and offset: the sort variable joins", 1, name,
       [] { return SortBy("Size", DW(0), true, {{"LimitOptions", DW(5)}, {"OffsetOptions", DW(2)}}); },
       from1 + ", " + kV1Table +
           " t2 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND t1.Value=@s1 AND t2.Subject=t1.Subject AND "
           "t2.Predicate=@s2 AND t2.ValueType=@n1 ORDER BY CAST(t2.Value AS BIGINT) DESC LIMIT @n2,@n3",
       "n0=13 n1=6 n2=2 n3=5 s0=.Name s1=abc s2=.Size"},
      {"a sort on a matched non-text predicate reuses its variable; a sorted select of tuples is limited", 0,
       [] { return Comp({{"Size", With(DW(0), "Greater", DW(3))}}); }, [] { return SortBy("Size", DW(0), false); },
       Outer("SELECT DISTINCT t1.Subject FROM NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND "
             "t1.Value>@s0 ORDER BY t1.Value LIMIT @n2,@n3"),
       "n0=100 n1=6 n2=0 n3=-1 s0=3"},
      {"a sort on a string always adds a variable, read in the string table", 0, name,
       [] { return SortBy("Name", Str(u""), false); },
       Outer("SELECT DISTINCT t1.Subject FROM NumericTuple t1, StringTuple t2 WHERE t1.Predicate=@n0 AND "
             "t1.ValueType=@n1 AND t1.Value=@n2 AND t2.Subject=t1.Subject AND t2.Predicate=@n3 AND "
             "t2.ValueType=@n4 ORDER BY t2.Value LIMIT @n5,@n6"),
       "n0=7 n1=13 n2=" + Key("abc") + " n3=7 n4=13 n5=0 n6=-1"},
      {"a Double sort casts in both dialects", 0, name, [] { return SortBy("Ratio", Dbl(0), false); },
       Outer("SELECT DISTINCT t1.Subject FROM NumericTuple t1, NumericTuple t2 WHERE t1.Predicate=@n0 AND "
             "t1.ValueType=@n1 AND t1.Value=@n2 AND t2.Subject=t1.Subject AND t2.Predicate=@n3 AND "
             "t2.ValueType=@n4 ORDER BY CAST(t2.Value AS DOUBLE PRECISION) LIMIT @n5,@n6"),
       "n0=7 n1=13 n2=" + Key("abc") + " n3=102 n4=10 n5=0 n6=-1"},
      {"count: no LIMIT, limit and offset not bound", 1, name,
       [] {
         return Comp({{"LimitOptions", DW(5)}, {"OffsetOptions", DW(2)}, {"Counter", DmlTest::CounterOptions()}});
       },
       "SELECT COUNT(0) FROM(" + from1 + name_is_abc + ") AS Source", "n0=13 s0=.Name s1=abc"},
      {"a count has no order (a sort key would leave out the objects lacking it), wraps no outer select", 0, name,
       [] { return SortBy("Size", DW(0), false, {{"Counter", DmlTest::CounterOptions()}}); },
       "SELECT COUNT(0) FROM(SELECT DISTINCT t1.Subject FROM NumericTuple t1 WHERE t1.Predicate=@n0 AND "
       "t1.ValueType=@n1 AND t1.Value=@n2) AS Source",
       "n0=7 n1=13 n2=" + Key("abc")},
      {"offset without limit binds the limit -1", 1, name, [] { return Comp({{"OffsetOptions", DW(20)}}); },
       from1 + name_is_abc + " LIMIT @n1,@n2", "n0=13 n1=20 n2=-1 s0=.Name s1=abc"},
      {"an empty composite gives no SQL", 1, [] { return Comp({}); }, NoOptions, "", ""},
  });
}

TEST(PatternToSqlTest, ExcludedIds) {
  Recipients recipients;
  auto request = [](std::vector<uint32_t> ids) {
    Dml::ReportSpecification spec = Request(Comp({{"Size", DW(2)}}));
    auto keys = std::make_shared<Dml::ReportSpecification::KeySet>();
    for (uint32_t id : ids) keys->insert(MakeGuid(id));
    spec.AddKeys(keys);
    return spec;
  };
  // Known ids as numbers in text order; an unknown one is left out.
  Dml::TupleQuerySql v2 = Dml::BuildTupleQuerySql(request({1, 2, 3}), recipients.v2);
  EXPECT_EQ(Common::ToUtf8(v2.text),
            Outer("SELECT DISTINCT t1.Subject FROM NumericTuple t1 WHERE t1.Predicate=@n0 AND t1.ValueType=@n1 AND "
                  "t1.Value=@n2 AND t1.Subject NOT IN (@n3, @n4)"));
  EXPECT_EQ(BindingsText(*v2.bindings), "n0=100 n1=6 n2=2 n3=12 n4=5");
  // None known: no condition.
  Dml::TupleQuerySql none = Dml::BuildTupleQuerySql(request({2}), recipients.v2);
  EXPECT_EQ(none.text.find(u"NOT IN"), Common::WString::npos);
  // Dialect 1: the subject texts.
  Dml::TupleQuerySql v1 = Dml::BuildTupleQuerySql(request({2, 1}), recipients.v1);
  EXPECT_NE(Common::ToUtf8(v1.text).find(" AND t1.Subject NOT IN (@s2, @s3)"), std::string::npos);
  EXPECT_EQ(BindingsText(*v1.bindings),
            "n0=6 s0=.Size s1=2 s2=00000001-0000-0000-0000-000000000000-0 s3=00000002-0000-0000-0000-000000000000-0");
}

// Records what the translation tells the recipient.
class SpyRecipient : public Dml::SqlQueryRecipient {
 public:
  SpyRecipient() : Dml::SqlQueryRecipient(Dml::TableNamesV1("")) {}
  bool PrepareOrderedPredicate(int value_type, const std::string& predicate) override {
    prepared.push_back(predicate + ":" + std::to_string(value_type));
    return predicate != refused;
  }
  std::vector<std::string> prepared;
  std::string refused;
};

// An order constraint prepares the ordered rows of its predicate wherever it stands among the
// unit's traits: a query reading the string table of a predicate never prepared would miss rows.
TEST(PatternToSqlTest, AnyOrderConstraintPreparesOrdering) {
  SpyRecipient spy;
  UnitPtr greater_then_is = With(With(DW(0), "Greater", DW(1)), "Is", Str(u"x"));
  UnitPtr is_then_less = With(With(DW(0), "Is", Str(u"x")), "Less", DW(9));
  UnitPtr array_like = With(Arr({}), "Like", Str(u"a%"));
  Dml::BuildTupleQuerySql(
      Request(Comp({{"a", std::move(greater_then_is)}, {"b", std::move(is_then_less)}, {"c", std::move(array_like)}})),
      spy);
  EXPECT_EQ(spy.prepared, (std::vector<std::string>{".a:6", ".b:6", ".c:31"}));
}

TEST(PatternToSqlTest, RefusedSortKeysAreDropped) {
  SpyRecipient spy;
  spy.refused = ".Size";
  Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(
      Request(Comp({{"Name", Str(u"abc")}}), SortBy("Size", DW(0), false, {{"LimitOptions", DW(1)}})), spy);
  EXPECT_EQ(Common::ToUtf8(sql.text),
            "SELECT DISTINCT t1.Subject FROM BusinessObjects t1 WHERE t1.Predicate=@s0 AND t1.ValueType=@n0 AND "
            "t1.Value=@s1 ORDER BY t1.Subject LIMIT @n1,@n2");
}

TEST(PatternToSqlTest, PathsReachTheConsumerInPredicateOrder) {
  struct Paths final : Dml::PathConsumer {
    void OnPath(const Common::WString& path) override { seen.push_back(Common::ToUtf8(path)); }
    std::vector<std::string> seen;
  } paths;
  Recipients recipients;
  Dml::BuildTupleQuerySql(
      Request(Comp({{"b", DW(1)}, {"a", With(DW(2), "Is", Str(u"x"))}, {"\xE9", DW(3)}})),
      paths, recipients.v2);
  EXPECT_EQ(paths.seen, (std::vector<std::string>{".a", ".a^Is", ".b", Common::ToUtf8(u".\u00E9")}));
  paths.seen.clear();
  Dml::BuildTupleQuerySql(Request(Comp({})), paths, recipients.v2);
  EXPECT_TRUE(paths.seen.empty());
}

// The chain of an error as "code text / code text / ...".
std::string Chain(const Common::Error& error) {
  std::string out;
  for (Common::Error e = error; e; e = e.GetCause()) {
    if (!out.empty()) out += " / ";
    char code[16];
    std::snprintf(code, sizeof code, "%X", e.GetCode());
    out += std::string(code) + " " + Common::ToUtf8(e.GetText());
  }
  return out;
}

TEST(PatternToSqlTest, PatternErrors) {
  const struct {
    const char* name;
    std::function<UnitPtr()> pattern;
    std::string chain;
  } cases[] = {
      {"a prohibited trait", [] { return Comp({{"Name", With(Str(u"a"), "Or", Nil())}}); },
       "1 DML: Illegal pattern item on '.Name'. / 1 DML: Trait 'Or' is prohibited."},
      {"an array without a matching trait", [] { return Comp({{"Tags", With(Arr({Str(u"x")}), "Is", Str(u"t"))}}); },
       "1 DML: Illegal pattern item on '.Tags'. / 1 DML: Array matching is not supported."},
      {"a composite operand", [] { return Comp({{"Name", With(Str(u""), "EqualValue", Comp({}))}}); },
       "1 DML: Illegal pattern item on '.Name'. / 1 DML: The value is not scalar."},
      {"a Nil operand inside ValueIn", [] { return Comp({{"Name", With(Str(u""), "ValueIn", Arr({Nil()}))}}); },
       "1 DML: Illegal pattern item on '.Name'. / 1 DML: The value is not scalar."},
      {"constraints of a composite still convert their values",
       [] { return Comp({{"Name", With(Comp({}), "Less", Arr({}))}}); },
       "1 DML: Illegal pattern item on '.Name'. / 1 DML: The value is not scalar."},
      {"ValueIn without an array",
       [] { return Comp({{"Size", With(DW(0), "ValueIn", DW(1))}}); },
       "1 DML: Illegal pattern item on '.Size'. / FA000A "},
      {"ValueIncludedInArray on a scalar",
       [] { return Comp({{"Size", With(DW(0), "ValueIncludedInArray", DW(1))}}); },
       "1 DML: Illegal pattern item on '.Size'. / FA000A "},
      {"Between without To",
       [] { return Comp({{"Size", With(DW(0), "Between", Comp({{"From", DW(1)}}))}}); },
       "1 DML: Illegal pattern item on '.Size'. / FA0020 POR: Element 'To' cannot be found."},
      {"Not over an empty composite", [] { return With(Comp({{"Size", DW(1)}}), "Not", Comp({})); },
       "FC0014 DML: Tuple query is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipients recipients;
    for (int dialect = 0; dialect < 2; ++dialect) {
      Dml::SqlQueryRecipient& recipient =
          dialect == 0 ? static_cast<Dml::SqlQueryRecipient&>(recipients.v2) : recipients.v1;
      try {
        Dml::BuildTupleQuerySql(Request(c.pattern()), recipient);
        ADD_FAILURE() << "no error";
      } catch (const Common::Error& error) {
        std::string chain = Chain(error);
        // Type mismatch texts name the types: compare their beginning only.
        EXPECT_EQ(chain.substr(0, c.chain.size()), c.chain);
        if (c.chain.back() != ' ') {
          EXPECT_EQ(chain, c.chain);
        }
      }
    }
  }
}

TEST(PatternToSqlTest, RecipientErrorsPassUnchanged) {
  Dml::SqlQueryRecipient plain{Dml::TableNamesV2("")};
  try {
    Dml::BuildTupleQuerySql(Request(Comp({{"Size", DW(1)}})), plain);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Chain(error), "1 DML: Method 'SqlQueryRecipient::LookupPredicate' has to be implemented.");
  }
}

TEST(PatternToSqlTest, DeepPatternsAreRefused) {
  Recipients recipients;
  UnitPtr pattern = DW(1);
  for (int i = 0; i < 600; ++i) pattern = Comp({{"a", std::move(pattern)}});
  try {
    Dml::BuildTupleQuerySql(Request(std::move(pattern)), recipients.v1);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 1u);
    EXPECT_EQ(error.GetCause().GetCode(), 0xFC0014u);
  }
  // Wide patterns translate in one pass.
  UnitPtr wide = Comp({});
  for (int i = 0; i < 20000; ++i) Set(*wide, "p" + std::to_string(i), DW(i));
  Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(Request(std::move(wide)), recipients.v1);
  EXPECT_EQ(sql.bindings->Strings().size(), 40000u);
}

}  // namespace
