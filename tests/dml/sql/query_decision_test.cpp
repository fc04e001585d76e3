// What the tuple query decides of a pattern, and the relaxed pattern a store queries in its place.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "dml/sql/query_decision.h"
#include "dml/support/dml_fixtures.h"
#include "por/util/properties.h"
#include "por/util/unit_to_text.h"

namespace {

using namespace Por::Testing;

std::string Text(const Por::View::Unit& unit) { return Common::ToUtf8(Por::Util::UnitToText(unit)); }

UnitPtr Key(const char16_t* local) { return Comp({{"TypeId", Str(u"file")}, {"LocalId", Str(local)}}); }

TEST(QueryDecision, RelaxesWhatTheRowsCannotDecideAndKeepsTheRest) {
  struct Case {
    const char* what;
    UnitPtr pattern;
    bool decides_v2;
    bool decides_v1;
    UnitPtr relaxed;  // the relaxed pattern of both schemas when neither decides
  };
  Case cases[] = {
      {"scalars, keys, constraints", Comp({{"n", With(DW(1), "Less", DW(4))}, {"ID", With(DW(1), "ForeignKey", Str(u"k"))}}),
       true, true, nullptr},
      {"a Double", Comp({{"d", Dbl(0.5)}}), true, false, nullptr},
      {"a Nil with a trait asks for a Nil: the first schema's Nil rows stand for arrays and blobs too",
       Comp({{"z", With(Nil(), "AnyValue", Nil())}}), true, false, nullptr},
      {"a key's Nil trait value", Comp({{"ID", With(DW(1), "PrimaryKey", Nil())}}), true, false, nullptr},
      {"a Blob: no row holds its bytes", Comp({{"b", Bytes({0})}, {"s", Str(u"a")}}), false, false,
       Comp({{"b", Nil()}, {"s", Str(u"a")}})},
      {"an Error", Comp({{"e", With(Err(1), "AnyValue", Nil())}}), false, false, Comp({{"e", Nil()}})},
      {"a Blob operand: the type is kept", Comp({{"s", With(Str(u""), "ValueIn", Arr({Str(u"a"), Bytes({1})}))}}),
       false, false, Comp({{"s", With(Str(u""), "AnyValue", Nil())}})},
      {"In compares units, traits included: ValueIn in its place", Comp({{"n", With(DW(0), "In", Arr({DW(1)}))}}),
       false, false, Comp({{"n", With(DW(0), "ValueIn", Arr({DW(1)}))}})},
      {"a bare Nil: the property may be a composite", Comp({{"c", Nil()}, {"s", Str(u"a")}}), false, false,
       Comp({{"s", Str(u"a")}})},
      {"an array: it exists", Comp({{"a", With(Arr({}), "AnyValue", Nil())}, {"s", Str(u"a")}}), false, false,
       Comp({{"a", Nil()}, {"s", Str(u"a")}})},
      {"a scalar in an array: the second schema's query", Comp({{"a", With(Arr({}), "ValueIncludedInArray", DW(1))}}),
       true, false, nullptr},
      {"a Nil in an array: no index row", Comp({{"a", With(Arr({}), "ValueIncludedInArray", Nil())}}), false, false,
       Comp({{"a", Nil()}})},
      {"a composite in an array", Comp({{"a", With(Arr({}), "ValueIncludedInArray", Comp({{"k", DW(1)}}))}}), false,
       false, Comp({{"a", Nil()}})},
      {"a composite's EqualValue: the equalities of its leaves",
       Comp({{"key", With(Comp({}), "EqualValue", Comp({{"t", Str(u"x")}, {"in", Comp({{"g", DW(2)}, {"z", Nil()}})}}))}}),
       false, false, Comp({{"key", Comp({{"t", Str(u"x")}, {"in", Comp({{"g", DW(2)}})}})}})},
      {"IncludedInArray of an item key", With(Comp({{"parents", With(Arr({}), "IncludedInArray", Key(u"a"))}}), "Is", Str(u"I")),
       false, false, With(Comp({{"parents", Nil()}}), "Is", Str(u"I"))},
      {"Or", With(Comp({{"s", Str(u"a")}}), "Or", Arr({Comp({{"n", DW(1)}})})), false, false, Comp({{"s", Str(u"a")}})},
      {"a Not over an array", Comp({{"a", With(Nil(), "Not", Arr({DW(1)}))}}), false, false, Comp({})},
      {"Not alone names no value", With(Comp({}), "Not", Comp({{"s", Str(u"a")}})), false, false, Comp({})},
      {"Not beside a value", With(Comp({{"n", DW(1)}}), "Not", Comp({{"s", Str(u"a")}})), true, true, nullptr},
      {"Not alone once the rest is relaxed", With(Comp({{"c", Nil()}}), "Not", Comp({{"s", Str(u"a")}})), false, false,
       Comp({})},
      {"a trait whose value is a composite", With(Comp({{"s", Str(u"a")}}), "Is", Comp({{"x", DW(1)}})), false, false,
       Comp({{"s", Str(u"a")}})},
      {"an unknown trait stays for the translation to refuse", Comp({{"s", With(Str(u"a"), "Fancy", Nil())}}), true,
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Dml::QueryDecides(*c.pattern, true), c.decides_v2);
    EXPECT_EQ(Dml::QueryDecides(*c.pattern, false), c.decides_v1);
    if (c.relaxed != nullptr) {
      EXPECT_EQ(Text(*Dml::RelaxForQuery(*c.pattern, true, F())), Text(*c.relaxed));
      EXPECT_EQ(Text(*Dml::RelaxForQuery(*c.pattern, false, F())), Text(*c.relaxed));
    }
  }
  // The first schema keeps a key's value and the traits it can decide when it leaves a trait to the
  // objects, and a unit's type when it leaves all its traits.
  UnitPtr keyed = Comp({{"ID", With(With(DW(1), "PrimaryKey", Nil()), "Is", Str(u"K"))}, {"x", With(Str(u""), "Source", Nil())}});
  EXPECT_EQ(Text(*Dml::RelaxForQuery(*keyed, false, F())),
            Text(*Comp({{"ID", With(DW(1), "Is", Str(u"K"))}, {"x", With(Str(u""), "AnyValue", Nil())}})));
  EXPECT_EQ(Text(*Dml::RelaxForQuery(*keyed, true, F())), Text(*keyed));
  // The first schema leaves a Double leaf of "EqualValue" to the images.
  UnitPtr by_value = Comp({{"c", With(Comp({}), "EqualValue", Comp({{"d", Dbl(0.5)}, {"s", Str(u"a")}}))}});
  EXPECT_EQ(Text(*Dml::RelaxForQuery(*by_value, false, F())), Text(*Comp({{"c", Comp({{"s", Str(u"a")}})}})));
  EXPECT_EQ(Text(*Dml::RelaxForQuery(*by_value, true, F())),
            Text(*Comp({{"c", Comp({{"d", Dbl(0.5)}, {"s", Str(u"a")}})}})));
}

TEST(QueryDecision, APatternOfMoreValuesThanOneSelectJoinsKeepsTheFirst48) {
  UnitPtr pattern = With(Comp({}), "Is", Str(u"I"));
  UnitPtr kept = With(Comp({}), "Is", Str(u"I"));
  for (uint32_t n = 0; n < 70; ++n) {
    const std::string name = "p" + std::to_string(100 + n);  // names in the order the composite keeps them
    Set(*pattern, name, DW(n));
    if (n < 47) Set(*kept, name, DW(n));  // the "Is" value takes one of the 48
  }
  EXPECT_FALSE(Dml::QueryDecides(*pattern, true));
  EXPECT_EQ(Text(*Dml::RelaxForQuery(*pattern, true, F())), Text(*kept));
  for (uint32_t n = 47; n < 70; ++n) Por::Util::RemoveProperty(*pattern, "p" + std::to_string(100 + n));
  EXPECT_TRUE(Dml::QueryDecides(*pattern, true));  // 47 properties and the "Is" value
}

}  // namespace
