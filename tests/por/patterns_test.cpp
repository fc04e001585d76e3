// Pattern matching (every constraint of the trait table, in one table), locators and the copying
// edits of patterns.
#include <gtest/gtest.h>

#include <functional>

#include "common/text.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Make = std::function<UnitPtr()>;

// A pattern: `value` carrying the trait `name` with the operand.
UnitPtr P(UnitPtr value, const char* name, UnitPtr operand) { return With(std::move(value), name, std::move(operand)); }
UnitPtr Range(UnitPtr from, UnitPtr to) { return Comp({{"From", std::move(from)}, {"To", std::move(to)}}); }
UnitPtr MapRange(UnitPtr from, UnitPtr to) {
  return Arr({Comp({{"first", Str(u"To")}, {"second", std::move(to)}}),
              Comp({{"first", Str(u"From")}, {"second", std::move(from)}})});
}

struct Case {
  const char* what;
  Make unit, pattern;
  int expected;  // 1 match, 0 no match, otherwise the error code
};

TEST(MatchesPattern, Table) {
  const Case cases[] = {
      // Plain patterns.
      {"nil pattern / composite", [] { return Comp({{"a", DW(1)}}); }, [] { return Nil(); }, 1},
      {"nil pattern / string", [] { return Str(u"s"); }, [] { return Nil(); }, 1},
      {"nil pattern / nil", [] { return Nil(); }, [] { return Nil(); }, 1},
      {"dword 5 / dword 5", [] { return DW(5); }, [] { return DW(5); }, 1},
      {"dword 5 / qword 5", [] { return QW(5); }, [] { return DW(5); }, 0},
      {"dword 5 / dword 6", [] { return DW(6); }, [] { return DW(5); }, 0},
      {"properties: extra ignored", [] { return Comp({{"Name", Str(u"n")}, {"Id", DW(1)}}); },
       [] { return Comp({{"Name", Str(u"n")}}); }, 1},
      {"properties: missing", [] { return Comp({{"Id", DW(1)}}); }, [] { return Comp({{"Name", Str(u"n")}}); }, 0},
      {"properties: differ", [] { return Comp({{"Name", Str(u"m")}}); }, [] { return Comp({{"Name", Str(u"n")}}); },
       0},
      {"nested nil matches anything", [] { return Comp({{"a", Arr({})}}); }, [] { return Comp({{"a", Nil()}}); }, 1},
      // AnyValue fixes the value type only.
      {"AnyValue on nil / nil", [] { return Nil(); }, [] { return P(Nil(), "AnyValue", Nil()); }, 1},
      {"AnyValue on nil / dword", [] { return DW(1); }, [] { return P(Nil(), "AnyValue", Nil()); }, 0},
      {"AnyValue on dword / dword 9", [] { return DW(9); }, [] { return P(DW(0), "AnyValue", Nil()); }, 1},
      // Between: inclusive bounds, operand as composite or map.
      {"Between 1..10 / 1", [] { return DW(1); }, [] { return P(DW(0), "Between", Range(DW(1), DW(10))); }, 1},
      {"Between 1..10 / 10", [] { return DW(10); }, [] { return P(DW(0), "Between", Range(DW(1), DW(10))); }, 1},
      {"Between 1..10 / 11", [] { return DW(11); }, [] { return P(DW(0), "Between", Range(DW(1), DW(10))); }, 0},
      {"Between 1..10 / 0", [] { return DW(0); }, [] { return P(DW(0), "Between", Range(DW(1), DW(10))); }, 0},
      {"Between as map / 5", [] { return DW(5); }, [] { return P(DW(0), "Between", MapRange(DW(1), DW(10))); }, 1},
      {"Between mixed bounds", [] { return DW(5); }, [] { return P(DW(0), "Between", Range(DW(1), Str(u"z"))); },
       0xFA000E},
      {"Between without From", [] { return DW(5); }, [] { return P(DW(0), "Between", Comp({{"To", DW(1)}})); },
       0xFA0020},
      // Comparisons: same value type required.
      {"EqualValue", [] { return With(DW(3), "t", Nil()); }, [] { return P(DW(0), "EqualValue", DW(3)); }, 1},
      {"EqualValue other", [] { return DW(4); }, [] { return P(DW(0), "EqualValue", DW(3)); }, 0},
      {"Greater", [] { return DW(4); }, [] { return P(DW(0), "Greater", DW(3)); }, 1},
      {"Greater equal", [] { return DW(3); }, [] { return P(DW(0), "Greater", DW(3)); }, 0},
      {"Greater other type", [] { return QW(4); }, [] { return P(QW(0), "Greater", DW(3)); }, 0},
      {"GreaterEqual", [] { return DW(3); }, [] { return P(DW(0), "GreaterEqual", DW(3)); }, 1},
      {"Less", [] { return Str(u"a"); }, [] { return P(Str(u""), "Less", Str(u"b")); }, 1},
      {"Less equal", [] { return Str(u"b"); }, [] { return P(Str(u""), "Less", Str(u"b")); }, 0},
      {"LessEqual", [] { return Str(u"b"); }, [] { return P(Str(u""), "LessEqual", Str(u"b")); }, 1},
      {"LessEqual above", [] { return Str(u"c"); }, [] { return P(Str(u""), "LessEqual", Str(u"b")); }, 0},
      // Array membership, by unit (traits count) or by value.
      {"IncludedInArray", [] { return Arr({DW(1), DW(2)}); }, [] { return P(Arr({}), "IncludedInArray", DW(2)); }, 1},
      {"IncludedInArray traits count", [] { return Arr({With(DW(2), "t", Nil())}); },
       [] { return P(Arr({}), "IncludedInArray", DW(2)); }, 0},
      {"ValueIncludedInArray", [] { return Arr({With(DW(2), "t", Nil())}); },
       [] { return P(Arr({}), "ValueIncludedInArray", DW(2)); }, 1},
      {"In", [] { return DW(2); }, [] { return P(DW(0), "In", Arr({DW(1), DW(2)})); }, 1},
      {"In absent", [] { return DW(3); }, [] { return P(DW(0), "In", Arr({DW(1), DW(2)})); }, 0},
      {"In not an array", [] { return DW(2); }, [] { return P(DW(0), "In", DW(2)); }, 0},
      {"ValueIn", [] { return With(DW(2), "t", Nil()); }, [] { return P(DW(0), "ValueIn", Arr({DW(2)})); }, 1},
      // Traits of the unit.
      {"Is", [] { return With(Comp({}), "Is", Str(u"T")); }, [] { return P(Comp({}), "Is", Str(u"T")); }, 1},
      {"Is other", [] { return With(Comp({}), "Is", Str(u"U")); }, [] { return P(Comp({}), "Is", Str(u"T")); }, 0},
      {"Source", [] { return With(DW(1), "Source", DW(7)); }, [] { return P(DW(0), "Source", DW(7)); }, 1},
      // A scalar carrying only key traits (and "Is", "Source") is a key: its value must be equal too.
      {"PrimaryKey", [] { return With(DW(1), "PrimaryKey", Nil()); }, [] { return P(DW(1), "PrimaryKey", Nil()); },
       1},
      {"PrimaryKey other value", [] { return With(DW(1), "PrimaryKey", Nil()); },
       [] { return P(DW(0), "PrimaryKey", Nil()); }, 0},
      {"ForeignKey with Is and Source is a key", [] { return With(With(With(DW(2), "ForeignKey", Nil()), "Is", Str(u"K")), "Source", Nil()); },
       [] { return P(P(P(DW(3), "ForeignKey", Nil()), "Is", Str(u"K")), "Source", Nil()); }, 0},
      {"a key with a constraint is no key", [] { return With(DW(1), "PrimaryKey", Nil()); },
       [] { return P(P(DW(0), "PrimaryKey", Nil()), "AnyValue", Nil()); }, 1},
      {"a composite with a key trait stays a type pattern", [] { return With(Comp({{"a", DW(1)}}), "PrimaryKey", Nil()); },
       [] { return P(Comp({}), "PrimaryKey", Nil()); }, 1},
      {"a Nil key trait carrier stays a trait test", [] { return With(DW(1), "PrimaryKey", Nil()); },
       [] { return P(Nil(), "PrimaryKey", Nil()); }, 0},
      {"ForeignKey absent", [] { return With(DW(1), "PrimaryKey", Nil()); },
       [] { return P(DW(0), "ForeignKey", Nil()); }, 0},
      // Like: the pattern's own value is not compared.
      {"Like ab%", [] { return Str(u"abc"); }, [] { return P(Str(u"zzz"), "Like", Str(u"ab%")); }, 1},
      {"Like a_c", [] { return Str(u"abd"); }, [] { return P(Str(u""), "Like", Str(u"a_c")); }, 0},
      {"Like empty", [] { return Str(u"anything"); }, [] { return P(Str(u""), "Like", Str(u"")); }, 1},
      {"Like operand not a string", [] { return Str(u"a"); }, [] { return P(Str(u""), "Like", DW(1)); }, 0xFA000E},
      // Not and Or.
      {"Not", [] { return DW(3); }, [] { return P(DW(0), "Not", DW(4)); }, 1},
      {"Not matching", [] { return DW(4); }, [] { return P(DW(0), "Not", DW(4)); }, 0},
      {"Or empty", [] { return DW(3); }, [] { return P(DW(0), "Or", Arr({})); }, 1},
      {"Or not an array", [] { return DW(3); }, [] { return P(DW(0), "Or", DW(9)); }, 1},
      {"Or [1,2] / 2", [] { return DW(2); }, [] { return P(DW(0), "Or", Arr({DW(1), DW(2)})); }, 1},
      {"Or [1,2] / 3", [] { return DW(3); }, [] { return P(DW(0), "Or", Arr({DW(1), DW(2)})); }, 0},
      // All constraints must hold; unknown names are errors.
      {"two constraints", [] { return DW(5); }, [] { return P(P(DW(0), "Greater", DW(1)), "Less", DW(9)); }, 1},
      {"two constraints, one fails", [] { return DW(9); },
       [] { return P(P(DW(0), "Greater", DW(1)), "Less", DW(9)); }, 0},
      {"unknown trait", [] { return DW(5); }, [] { return P(DW(0), "Bogus", Nil()); }, 0xFA000E},
      {"nested constraint", [] { return Comp({{"n", DW(5)}}); },
       [] { return Comp({{"n", P(DW(0), "Between", Range(DW(1), DW(9)))}}); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr unit = c.unit(), pattern = c.pattern();
    if (c.expected == 0 || c.expected == 1) {
      EXPECT_EQ(Util::MatchesPattern(*unit, *pattern), c.expected == 1);
      continue;
    }
    try {
      Util::MatchesPattern(*unit, *pattern);
      ADD_FAILURE() << "no error";
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetCode(), static_cast<uint32_t>(c.expected));
    }
  }
}

TEST(MatchesPattern, ErrorTexts) {
  try {
    Util::MatchesPattern(*DW(1), *P(DW(0), "Bogus", Nil()));
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetText(), u"POR: Name 'Bogus' of the trait is not registered for pattern.");
  }
  try {
    Util::MatchesPattern(*DW(1), *P(DW(0), "Between", Range(DW(1), Str(u"z"))));
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetText(), u"POR: Failed to check range inclusion.");
  }
}

TEST(UnitLocator, ReportsTheFirstMissingName) {
  UnitPtr tree = Comp({{"a", Comp({{"b", DW(1)}})}, {"m", MapRange(DW(1), DW(2))}});
  View::UnitLocator root(*tree);
  EXPECT_TRUE(root.Child("a").Child("b").IsFound());
  EXPECT_TRUE(Util::UnitsEqual(root.Child("m").Child("From").Get(), *DW(1)));
  View::UnitLocator lost = root.Child("x").Child("y");
  EXPECT_FALSE(lost.IsFound());
  try {
    lost.Get();
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xFA0020u);
    EXPECT_EQ(e.GetText(), u"POR: Element 'x' cannot be found.");
  }
  EXPECT_TRUE(lost.Equals(root.Child("z")));
  EXPECT_FALSE(lost.Equals(root.Child("a")));
  UnitPtr same = Comp({{"b", DW(1)}});
  EXPECT_TRUE(root.Child("a").Equals(View::UnitLocator(*same)));

  // A located child keeps a shared tree alive.
  std::shared_ptr<const View::Unit> shared(Comp({{"k", DW(4)}}));
  View::UnitLocator child = View::UnitLocator(shared).Child("k");
  shared.reset();
  EXPECT_TRUE(Util::UnitsEqual(child.Get(), *DW(4)));

  Util::UnitPointer pointer(tree.get());
  EXPECT_TRUE(pointer.FindChild("a").FindChild("b").IsFound());
  Util::UnitPointer none = pointer.FindChild("q");
  try {
    none.Get();
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xFA0016u);
  }
}

TEST(Patterns, CopyWithoutTraitAndRootedPointers) {
  UnitPtr unit = With(With(With(Comp({{"p", With(DW(1), "T", DW(1))}}), "T", DW(1)), "T", DW(2)), "U", DW(1));
  UnitPtr copy = Util::CopyWithoutTrait(*unit, "T", *DW(1), F());
  UnitPtr expected = With(With(Comp({{"p", With(DW(1), "T", DW(1))}}), "T", DW(2)), "U", DW(1));
  EXPECT_TRUE(Util::UnitsEqual(*copy, *expected));  // only the top-level trait T = 1 is gone

  std::shared_ptr<Construction::Unit> root(Comp({{"a", DW(1)}}));
  const View::Unit& a = Util::GetProperty(*root, "a").GetUnit();
  std::shared_ptr<const View::Unit> rooted = Util::MakeRootedUnitPointer(a, root);
  std::weak_ptr<Construction::Unit> watch = root;
  root.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_TRUE(Util::UnitsEqual(*rooted, *DW(1)));
  rooted.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Patterns, CopyWithTraitReplaced) {
  // The placeholder is replaced at every depth, inside trait values too; other traits stay.
  UnitPtr pattern = With(Comp({{"parent", With(Nil(), "ObjectIDPlaceholder", Comp({{"deep", DW(1)}}))},
                               {"other", With(DW(2), "Keep", DW(3))}}),
                         "Is", With(Str(u"T"), "ObjectIDPlaceholder", Nil()));
  UnitPtr key = With(Comp({{"id", Str(u"k")}}), "PrimaryKey", Nil());
  UnitPtr copy = Util::CopyWithTraitReplaced(*pattern, "ObjectIDPlaceholder", "EqualValue", *key, F());
  UnitPtr expected = With(Comp({{"parent", With(Nil(), "EqualValue", Util::CopyUnit(*key, F()))},
                                {"other", With(DW(2), "Keep", DW(3))}}),
                          "Is", With(Str(u"T"), "EqualValue", Util::CopyUnit(*key, F())));
  EXPECT_TRUE(Util::UnitsEqual(*copy, *expected));
  // Two placeholders on one unit become one trait (equal traits are kept once).
  UnitPtr twice = With(With(DW(1), "P", DW(1)), "P", DW(2));
  EXPECT_TRUE(Util::UnitsEqual(*Util::CopyWithTraitReplaced(*twice, "P", "Q", *Nil(), F()), *With(DW(1), "Q", Nil())));
}

}  // namespace
}  // namespace Por
