// The unit accumulator, the builder cursor and masks.
#include <gtest/gtest.h>

#include "por/mask.h"
#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/util/builder_cursor.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_walker.h"
#include "random_units.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Util::BuilderCursor;

template <class F>
uint32_t CodeOf(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e.GetCode();
  }
  return 0;
}

void ExpectUnit(const UnitPtr& actual, const UnitPtr& expected) {
  ASSERT_NE(actual, nullptr);
  EXPECT_TRUE(Util::UnitsEqual(*actual, *expected));
}

TEST(UnitAccumulator, RootCycles) {
  Util::UnitAccumulator a(F());
  a.Composite();
  a.Property(NameRef("a"));
  a.DWord(5);
  a.End();
  a.End();
  ExpectUnit(a.Release(), Comp({{"a", DW(5)}}));
  EXPECT_EQ(a.Release(), nullptr);

  a.End();  // a root ended without a value
  EXPECT_EQ(a.Release(), nullptr);

  a.Nil();
  a.DWord(5);  // replaces the Nil
  a.DWord(6);  // a second root value is ignored
  a.End();
  ExpectUnit(a.Release(), DW(5));
}

TEST(UnitAccumulator, ArraysTraitsAndNesting) {
  BuilderCursor c(F());
  UnitPtr built = c.Composite()
                      .Property("list").Array().DWord(1).End().Composite().Property("p").Nil().End().End().Array().End()
                      .End()
                      .Trait("t").String(u"v").End()
                      .End()
                      .Release();
  UnitPtr expected = With(Comp({{"list", Arr({DW(1), Comp({{"p", Nil()}}), Arr({})})}}), "t", Str(u"v"));
  ExpectUnit(built, expected);
}

TEST(UnitAccumulator, ContinuesAnExistingUnit) {
  UnitPtr existing = Comp({{"a", DW(1)}, {"b", Arr({Str(u"x"), Str(u"y")})}});
  Util::UnitAccumulator& a =
      *Util::UnitAccumulator::UnitAccumulatorInto(std::move(existing), F()).release();
  std::unique_ptr<Util::UnitAccumulator> owner(&a);
  a.Property(NameRef("a"));
  a.DWord(2);
  a.End();
  a.Property(NameRef("b"));
  a.Array();
  a.String(u"z");
  a.End();
  a.String(u"w");
  a.End();
  a.String(u"v");
  a.End();
  a.End();
  a.End();
  ExpectUnit(a.Release(), Comp({{"a", DW(2)}, {"b", Arr({Str(u"z"), Str(u"w"), Str(u"v")})}}));
}

TEST(UnitAccumulator, ExistingPropertiesAndTypes) {
  // An existing Nil property takes any value, an array included; an existing scalar only its type.
  BuilderCursor c = Util::MakeBuilderCursorInto(Comp({{"n", Nil()}, {"m", Nil()}, {"d", DW(1)}}), F());
  c.Property("n").Array().DWord(7).End().End();
  c.Property("m").String(u"s").End();
  EXPECT_EQ(CodeOf([&] { c.Property("d").String(u"wrong"); }), 0xFA0011u);
  c.End().End();
  ExpectUnit(c.Release(), Comp({{"n", Arr({DW(7)})}, {"m", Str(u"s")}, {"d", DW(1)}}));
}

TEST(UnitAccumulator, MisplacedCallsFail) {
  // Property on a root holding a DWord: the type mismatch, and the accumulator stays usable.
  BuilderCursor c(F());
  c.DWord(5);
  EXPECT_EQ(CodeOf([&] { c.Property("a"); }), 0xFA000Au);
  c.End();
  ExpectUnit(c.Release(), DW(5));
  // Property before any root value.
  EXPECT_EQ(CodeOf([&] { BuilderCursor(F()).Property("a"); }), 0xFA000Au);
  // A second value in a property frame is an element, and the property holds no array.
  BuilderCursor twice(F());
  twice.Composite().Property("a").DWord(1).DWord(2);
  EXPECT_EQ(CodeOf([&] { twice.End(); }), 0xFA000Au);
  // A frame closed without a value.
  EXPECT_EQ(CodeOf([&] { BuilderCursor(F()).Composite().Property("a").End(); }), 0xFA000Bu);
  EXPECT_EQ(CodeOf([&] { BuilderCursor(F()).Composite().Trait("t").End(); }), 0xFA000Bu);
  // Elements on an existing scalar property opened as an array.
  BuilderCursor scalar = Util::MakeBuilderCursorInto(Comp({{"d", DW(1)}}), F());
  scalar.Property("d").Array().DWord(2);
  EXPECT_EQ(CodeOf([&] { scalar.End(); }), 0xFA000Au);
}

TEST(UnitAccumulator, ValueAfterNilKeepsTheFrameKind) {
  // A trait or element frame whose Nil is replaced stays a trait or element (not a property).
  UnitPtr built = BuilderCursor(F()).Composite().Trait("t").Nil().DWord(5).End().End().Release();
  ExpectUnit(built, With(Comp({}), "t", DW(5)));
  built = BuilderCursor(F()).Array().Nil().DWord(5).End().End().Release();
  ExpectUnit(built, Arr({DW(5)}));
}

TEST(BuilderCursor, CopiesShareTheBuilder) {
  BuilderCursor a(F());
  BuilderCursor b = a;
  a.Composite();
  b.Property("x").DWord(1);
  a.End().End();
  ExpectUnit(b.Release(), Comp({{"x", DW(1)}}));
  EXPECT_EQ(a.Release(), nullptr);
  EXPECT_EQ(&a.factory(), &F());
}

TEST(BuilderCursor, NarrowStringsAndRelease) {
  UnitPtr text = BuilderCursor(F()).String(std::string("\xE9t\xE9")).End().Release();
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(*text), u"\u00E9t\u00E9");
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(*BuilderCursor(F()).String().End().Release()), u"");
  BuilderCursor c(F());
  EXPECT_EQ(c.Release(), nullptr);
  ExpectUnit(c.Composite().End().Release(), Comp({}));
}

TEST(BuilderCursor, UnitCopiesAndContent) {
  UnitPtr source = With(Comp({{"k", With(DW(1), "inner", Nil())}}), "t", Str(u"v"));
  // Unit closes the current place: the next call acts on the parent composite.
  UnitPtr built = BuilderCursor(F()).Composite().Property("a").Unit(*source).Property("b").Nil().End().End().Release();
  ExpectUnit(built, Comp({{"a", Util::CopyUnit(*source, F())}, {"b", Nil()}}));
  ExpectUnit(BuilderCursor(F()).Unit(*source).Release(), Util::CopyUnit(*source, F()));
  // UnitContent leaves the place open for more traits.
  UnitPtr extended = BuilderCursor(F()).UnitContent(*source).Trait("more").Nil().End().End().Release();
  ExpectUnit(extended, With(Util::CopyUnit(*source, F()), "more", Nil()));
}

// The walk of any unit replayed as cursor calls builds an equal unit (every shape the accumulator
// places: members, elements, traits of traits, Nil in every kind of frame).
TEST(UnitConstructingWalker, RebuildsWhatItWalks) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    UnitPtr unit = RandomUnitMaker(seed).Make(3);
    BuilderCursor cursor(F());
    Util::UnitConstructingWalker walker(cursor);
    Util::WalkValueFirstGuide guide;
    Util::Walk(*unit, guide, walker);
    UnitPtr built = cursor.Release();
    ASSERT_NE(built, nullptr) << "seed " << seed;
    ASSERT_TRUE(Util::UnitsEqual(*built, *unit)) << "seed " << seed;
  }
}

TEST(PositiveMask, KeepsWhatTheMaskNames) {
  auto source = [] {
    return Comp({{"a", DW(1)}, {"b", With(Comp({{"c", DW(2)}, {"d", DW(3)}}), "bt", Nil())}, {"e", Str(u"x")}});
  };
  auto mask_of = [](UnitPtr mask) { return PositiveMask(std::shared_ptr<const View::Unit>(std::move(mask)), F()); };

  ExpectUnit(mask_of(With(Comp({{"b", Comp({{"c", Nil()}})}, {"z", Nil()}}), "mt", Nil())).Apply(source()),
             Comp({{"b", With(Comp({{"c", DW(2)}}), "bt", Nil())}}));
  ExpectUnit(mask_of(Comp({{"b", Nil()}})).Apply(source()), Comp({{"b", With(Comp({{"c", DW(2)}, {"d", DW(3)}}), "bt", Nil())}}));
  ExpectUnit(mask_of(Nil()).Apply(With(source(), "root", Nil())), With(source(), "root", Nil()));
  ExpectUnit(mask_of(Comp({{"b", Nil()}})).Apply(Str(u"text")), Str(u"text"));

  EXPECT_EQ(CodeOf([] { PositiveMask(nullptr, F()); }), 0xAC0003u);
}

TEST(PositiveMask, MaskingViewFind) {
  UnitPtr source = Comp({{"a", DW(1)}, {"b", DW(2)}});
  UnitPtr mask = Comp({{"a", Nil()}, {"z", Nil()}});
  View::MaskingUnit view(*source, *mask);
  // The masked composite exists only during the visit.
  bool checked = Util::WithComposite(view, [&](const View::CompositeValue& value) {
    bool called = false;
    auto mark = MakeProcessor<const View::Property>([&](const View::Property&) { return called = true; });
    EXPECT_FALSE(value.Find(NameRef("z"), mark));
    EXPECT_FALSE(value.Find(NameRef("b"), mark));
    EXPECT_FALSE(called);
    EXPECT_TRUE(value.Find(NameRef("a"), mark));
    EXPECT_TRUE(called);
  });
  EXPECT_TRUE(checked);
  EXPECT_TRUE(Util::UnitsEqual(view, *Comp({{"a", DW(1)}})));
  // A view of a view: masks compose.
  UnitPtr narrower = Comp({{"a", Nil()}});
  View::MaskingUnit twice(view, *narrower);
  EXPECT_TRUE(Util::UnitsEqual(twice, *Comp({{"a", DW(1)}})));
  EXPECT_EQ(Util::CountProperties(twice), 1u);
  EXPECT_TRUE(Util::HasProperties(view));
}

}  // namespace
}  // namespace Por
