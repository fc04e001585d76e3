// Diff application: the markers of composed diffs, composite and array patches, trait records and
// plain traits, and the inverse law of creation and application over random pairs of units.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "por/in_memory_copy.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"
#include "por/util/unit_to_text.h"
#include "por/value_type_index.h"
#include "diff_fixtures.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

// --- Application ---------------------------------------------------------------------------------

UnitPtr Apply(const View::Unit& base, const View::Unit& diff) { return Util::ApplyDiffRaw(base, diff, F(), true); }

void ExpectApplyFails(const View::Unit& base, const View::Unit& diff) {
  try {
    Apply(base, diff);
    ADD_FAILURE() << "applied";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Cu) << Common::ToUtf8(e.GetText());
  }
}

// Applies the diff in place to a copy of `base` and checks it against ApplyDiff: the same unit or
// the same error, the copy untouched when it fails or declines. Answers whether it applied.
bool CheckInPlace(const View::Unit& base, const View::Unit& diff) {
  UnitPtr expected;
  Common::Error expected_error;
  try {
    expected = Util::ApplyDiff(base, diff, F());
  } catch (const Common::Error& e) {
    expected_error = e;
  }
  UnitPtr target = Util::CopyUnit(base, F());
  bool applied = false;
  try {
    applied = Util::ApplyDiffInPlace(*target, diff, F());
  } catch (const ModuleError& e) {
    EXPECT_FALSE(expected_error.IsEmpty());
    EXPECT_EQ(e.GetText(), expected_error.GetText());
    EXPECT_EQ(Canonical(*target), Canonical(base));
    return false;
  }
  // The shared form applies the same diffs (to composites) with the same result, and leaves its base.
  const std::shared_ptr<const View::Unit> held = Util::CopyUnit(base, F());
  std::shared_ptr<const View::Unit> shared;
  try {
    shared = Util::ApplyDiffShared(held, diff, F());
  } catch (const ModuleError& e) {
    EXPECT_FALSE(applied) << "in place applied what the shared form refused";
    EXPECT_EQ(e.GetText(), expected_error.GetText());
  }
  EXPECT_EQ(Canonical(*held), Canonical(base));
  if (shared != nullptr) {
    EXPECT_TRUE(applied);
    EXPECT_EQ(Canonical(*shared), Canonical(*target));
  } else if (applied) {
    EXPECT_NE(Util::GetValueTypeIndex(base), Type::kComposite) << "shared form declined";
  }
  if (!applied) {
    EXPECT_EQ(Canonical(*target), Canonical(base));
    return false;
  }
  EXPECT_TRUE(expected_error.IsEmpty()) << Common::ToUtf8(expected_error.GetText());
  if (expected) {
    EXPECT_EQ(Canonical(*target), Canonical(*expected));
  }
  return true;
}

struct ApplyCase {
  const char* what;
  Make base, diff, result;  // result null: 0xFA000C
};

TEST(ApplyDiff, Table) {
  const Make fails;
  const ApplyCase cases[] = {
      {"empty diff", [] { return With(DW(1), "t", Nil()); }, [] { return Packed(Flag(Nil(), "EmptyDiff")); },
       [] { return With(DW(1), "t", Nil()); }},
      {"scalar over a composite keeps the base's traits", [] { return With(Comp({{"a", DW(1)}}), "t", DW(1)); },
       [] { return Packed(DW(7)); }, [] { return With(DW(7), "t", DW(1)); }},
      {"remove b", [] { return Comp({{"a", DW(1)}, {"b", DW(2)}}); }, [] { return Packed(Comp({{"b", Removed()}})); },
       [] { return Comp({{"a", DW(1)}}); }},
      {"remove missing", [] { return Comp({{"a", DW(1)}}); }, [] { return Packed(Comp({{"b", Removed()}})); },
       [] { return Comp({{"a", DW(1)}}); }},
      {"add existing", [] { return Comp({{"c", DW(1)}}); }, [] { return Packed(Comp({{"c", Added(DW(3))}})); }, fails},
      {"add", [] { return Comp({}); }, [] { return Packed(Comp({{"c", Added(DW(3))}})); },
       [] { return Comp({{"c", DW(3)}}); }},
      {"AddOrUpdate on {}", [] { return Comp({}); }, [] { return Packed(Comp({{"c", Flag(DW(3), "AddOrUpdate")}})); },
       [] { return Comp({{"c", DW(3)}}); }},
      {"AddOrUpdate on {c:1}", [] { return Comp({{"c", DW(1)}}); },
       [] { return Packed(Comp({{"c", Flag(DW(3), "AddOrUpdate")}})); }, [] { return Comp({{"c", DW(3)}}); }},
      {"AddOrUpdate applies as a diff", [] { return Comp({{"c", With(DW(1), "S", DW(2))}}); },
       [] { return Packed(Comp({{"c", With(Flag(DW(3), "AddOrUpdate"), "T", DW(1))}})); },
       [] { return Comp({{"c", With(DW(3), "S", DW(2))}}); }},
      {"AddOrUpdate adds whole", [] { return Comp({}); },
       [] { return Packed(Comp({{"c", With(Flag(DW(3), "AddOrUpdate"), "T", DW(1))}})); },
       [] { return Comp({{"c", With(DW(3), "T", DW(1))}}); }},
      {"increment", [] { return Comp({{"n", DW(5)}}); },
       [] { return Packed(Comp({{"n", With(DW(0), "IncrementState", DW(2))}})); }, [] { return Comp({{"n", DW(7)}}); }},
      {"decrement wraps", [] { return Comp({{"n", Byte(1)}}); },
       [] { return Packed(Comp({{"n", With(Byte(0), "DecrementState", Byte(2))}})); },
       [] { return Comp({{"n", Byte(255)}}); }},
      {"bitwise or", [] { return Comp({{"n", DW(0xF0)}}); },
       [] { return Packed(Comp({{"n", With(DW(0), "BitwiseOrState", DW(0x3C))}})); },
       [] { return Comp({{"n", DW(0xFC)}}); }},
      {"increment of another kind", [] { return Comp({{"n", DW(5)}}); },
       [] { return Packed(Comp({{"n", With(DW(0), "IncrementState", QW(2))}})); }, fails},
      {"increment on {}", [] { return Comp({}); },
       [] { return Packed(Comp({{"n", With(DW(0), "IncrementState", DW(2))}})); }, [] { return Comp({{"n", DW(0)}}); }},
      {"unmarked on {}", [] { return Comp({}); }, [] { return Packed(Comp({{"x", DW(9)}})); }, [] { return Comp({}); }},
      {"state declaration into {a:{b:1,c:2}}", [] { return Comp({{"a", Comp({{"b", DW(1)}, {"c", DW(2)}})}}); },
       [] { return Packed(Comp({{"a", Comp({{"b", Flag(DW(3), "StateDeclaration")}})}})); },
       [] { return Comp({{"a", Comp({{"b", DW(3)}, {"c", DW(2)}})}}); }},
      {"state declaration into {}", [] { return Comp({}); },
       [] { return Packed(Comp({{"a", Comp({{"b", Flag(DW(3), "StateDeclaration")}})}})); },
       [] { return Comp({{"a", Comp({{"b", DW(3)}})}}); }},
      {"state declaration replaces whole", [] { return Comp({{"a", Comp({{"b", DW(1)}, {"c", DW(2)}})}}); },
       [] { return Packed(Comp({{"a", Flag(Comp({{"b", DW(3)}}), "StateDeclaration")}})); },
       [] { return Comp({{"a", Comp({{"b", DW(3)}})}}); }},
      {"array patch", [] { return Arr({DW(1), DW(2), DW(1), DW(3)}); },
       [] { return Packed(Arr({Added(DW(5)), Flag(DW(1), "Removed")})); }, [] { return Arr({DW(5), DW(2), DW(3)}); }},
      {"array patch by value", [] { return Arr({With(DW(1), "t", Nil()), DW(2)}); },
       [] { return Packed(Arr({Flag(DW(1), "Removed"), DW(7)})); }, [] { return Arr({DW(2)}); }},
      {"array patch removing several, NaN never equal",
       [] {
         return Arr({DW(3), Str(u"a"), DW(1), DW(2), DW(1), Dbl(std::nan("")), Str(u"b")});
       },
       [] {
         return Packed(Arr({Flag(Str(u"b"), "Removed"), Flag(DW(3), "Removed"), Flag(DW(1), "Removed"),
                            Flag(Dbl(std::nan("")), "Removed")}));
       },
       [] { return Arr({Str(u"a"), DW(2), Dbl(std::nan(""))}); }},
      {"full copy with fixed traits", [] { return With(Arr({DW(1)}), "b", Nil()); },
       [] { return Packed(Flag(Flag(With(Arr({DW(2)}), "n", Nil()), "FullElementCopy"), "FixedTraitedFullCopy")); },
       [] { return With(Arr({DW(2)}), "n", Nil()); }},
      {"full copy keeps the base's traits", [] { return With(Arr({DW(1)}), "b", Nil()); },
       [] { return Packed(Flag(With(Arr({DW(2)}), "n", Nil()), "FullElementCopy")); },
       [] { return With(With(Arr({DW(2)}), "n", Nil()), "b", Nil()); }},
      {"not packed", [] { return DW(1); }, [] { return Flag(Nil(), "EmptyDiff"); }, fails},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr base = c.base(), diff = c.diff();
    UnitPtr before = Util::CopyUnit(*base, F());
    if (c.result) {
      ExpectSame(*Apply(*base, *diff), *c.result());
    } else {
      ExpectApplyFails(*base, *diff);
    }
    ExpectSame(*base, *before);  // the inputs are only read
    CheckInPlace(*base, *diff);
  }
}

// Only the properties a diff names are made anew; the others stay where they are.
TEST(ApplyDiffInPlace, PatchesOnlyTheNamedProperties) {
  UnitPtr base = With(Comp({{"a", DW(1)}, {"b", Comp({{"x", DW(2)}})}, {"c", DW(3)}, {"n", DW(5)}}), "t", Nil());
  UnitPtr next = With(Comp({{"a", DW(4)}, {"b", Comp({{"x", DW(2)}})}, {"d", Str(u"new")}, {"n", DW(5)}}), "t", Nil());
  const View::Unit* untouched = &View::UnitLocator(*base).Child(NameRef("b")).Get();
  ASSERT_TRUE(Util::ApplyDiffInPlace(*base, *Util::CreatePackedDiff(*base, *next, F()), F()));
  ExpectSame(*base, *next);
  EXPECT_EQ(&View::UnitLocator(*base).Child(NameRef("b")).Get(), untouched);
  // Composed markers on the properties apply in place too.
  ASSERT_TRUE(Util::ApplyDiffInPlace(*base, *Packed(Comp({{"n", With(DW(0), "IncrementState", DW(2))}})), F()));
  ExpectSame(*base, *With(Comp({{"a", DW(4)}, {"b", Comp({{"x", DW(2)}})}, {"d", Str(u"new")}, {"n", DW(7)}}), "t",
                          Nil()));
  // A diff of the traits, a whole copy or a scalar is left to ApplyDiff.
  EXPECT_FALSE(CheckInPlace(*base, *Util::CreatePackedDiff(*base, *With(Comp({}), "u", Nil()), F())));
  EXPECT_FALSE(CheckInPlace(*base, *Packed(Flag(Arr({DW(2)}), "FullElementCopy"))));
  EXPECT_FALSE(CheckInPlace(*DW(1), *Packed(DW(2))));
}

// A chain of shared versions: each holds its changed properties and shares the rest, keeps no
// version in between alive, and a diff between two of them leaves out the values they share.
TEST(ApplyDiffShared, VersionsShareUnchangedValuesAndKeepNoMiddleVersion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::shared_ptr<const View::Unit> first = CopyToMemoryCompact(
      *With(Comp({{"a", DW(1)}, {"b", Str(u"kept")}, {"c", Dbl(nan)}, {"d", Comp({{"x", DW(2)}})}}), "t", Nil()));
  auto unit_of = [](const View::Unit& version, const char* name) {
    return &View::UnitLocator(version).Child(NameRef(std::string_view(name))).Get();
  };
  std::shared_ptr<const View::Unit> second =
      Util::ApplyDiffShared(first, *Packed(Comp({{"a", DW(5)}, {"e", Flag(Str(u"new"), "Added")}})), F());
  ASSERT_NE(second, nullptr);
  std::shared_ptr<const View::Unit> third =
      Util::ApplyDiffShared(second, *Packed(Comp({{"b", Flag(Nil(), "Removed")}, {"d", Comp({{"x", DW(3)}})}})), F());
  ASSERT_NE(third, nullptr);
  ExpectSame(*first,
             *With(Comp({{"a", DW(1)}, {"b", Str(u"kept")}, {"c", Dbl(nan)}, {"d", Comp({{"x", DW(2)}})}}), "t", Nil()));
  ExpectSame(*third, *With(Comp({{"a", DW(5)}, {"c", Dbl(nan)}, {"d", Comp({{"x", DW(3)}})}, {"e", Str(u"new")}}),
                           "t", Nil()));
  EXPECT_EQ(unit_of(*second, "b"), unit_of(*first, "b"));
  EXPECT_EQ(unit_of(*third, "c"), unit_of(*first, "c"));
  EXPECT_EQ(unit_of(*third, "a"), unit_of(*second, "a"));
  EXPECT_NE(unit_of(*third, "d"), unit_of(*first, "d"));
  // The NaN, never equal to itself, is one shared unit: no change. Copies of the same two versions
  // report it.
  EXPECT_EQ(Canonical(*Util::CreatePackedDiff(*second, *third, F())),
            Canonical(*Packed(Comp({{"b", Flag(Nil(), "Removed")}, {"d", Comp({{"x", DW(3)}})}}))));
  EXPECT_TRUE(View::UnitLocator(*Util::CreatePackedDiff(*Util::CopyUnit(*second, F()), *Util::CopyUnit(*third, F()),
                                                        F()))
                  .Child(NameRef("c"))
                  .IsFound());
  // Only the values still in use stay: the middle version goes, the first stays for "c".
  std::weak_ptr<const View::Unit> middle = second;
  std::weak_ptr<const View::Unit> oldest = first;
  second.reset();
  first.reset();
  EXPECT_TRUE(middle.expired());
  EXPECT_FALSE(oldest.expired());
  ExpectSame(*third, *With(Comp({{"a", DW(5)}, {"c", Dbl(nan)}, {"d", Comp({{"x", DW(3)}})}, {"e", Str(u"new")}}),
                           "t", Nil()));
  std::shared_ptr<const View::Unit> fourth = Util::ApplyDiffShared(third, *Packed(Comp({{"c", DW(0)}})), F());
  third.reset();
  EXPECT_TRUE(oldest.expired());
  ExpectSame(*fourth, *With(Comp({{"a", DW(5)}, {"c", DW(0)}, {"d", Comp({{"x", DW(3)}})}, {"e", Str(u"new")}}),
                            "t", Nil()));
  // A diff of traits or a non-composite base is left to ApplyDiff.
  EXPECT_EQ(Util::ApplyDiffShared(fourth, *Util::CreatePackedDiff(*fourth, *With(Comp({}), "u", Nil()), F()), F()),
            nullptr);
  EXPECT_EQ(Util::ApplyDiffShared(std::shared_ptr<const View::Unit>(DW(1)), *Packed(DW(2)), F()), nullptr);
}

// A diff of two versions walks only what changed: a property both hold is neither diffed nor
// walked for its depth, however deep it nests (here deeper than units from outside may), while a
// changed one is checked as in any diff.
TEST(ApplyDiffShared, ADiffOfVersionsWalksOnlyTheChangedProperties) {
  UnitPtr deep = DW(0);
  for (uint32_t level = 0; level < kMaxUnitNesting; ++level) deep = Comp({{"x", std::move(deep)}});
  std::shared_ptr<const View::Unit> first =
      CopyToMemoryCompact(*With(Comp({{"a", DW(1)}, {"deep", std::move(deep)}}), "t", Nil()));
  std::shared_ptr<const View::Unit> second = Util::ApplyDiffShared(first, *Packed(Comp({{"a", DW(2)}})), F());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Canonical(*Util::CreatePackedDiff(*first, *second, F())), Canonical(*Packed(Comp({{"a", DW(2)}}))));
  EXPECT_TRUE(Util::IsEmptyDiff(*Util::CreatePackedDiff(*second, *second, F())));
  EXPECT_THROW(Util::CreatePackedDiff(*Util::CopyUnit(*first, F()), *Util::CopyUnit(*second, F()), F()), Common::Error);
  std::shared_ptr<const View::Unit> third =
      Util::ApplyDiffShared(second, *Packed(Comp({{"deep", Flag(Nil(), "Removed")}})), F());
  ASSERT_NE(third, nullptr);
  EXPECT_THROW(Util::CreatePackedDiff(*second, *third, F()), Common::Error);
  EXPECT_THROW(Util::CreatePackedDiff(*third, *second, F()), Common::Error);
}

TEST(ApplyDiff, RawFormAndPackedMarker) {
  UnitPtr unpacked = Flag(Nil(), "EmptyDiff");
  ExpectSame(*Util::ApplyDiffRaw(*DW(1), *unpacked, F(), false), *DW(1));
  try {
    Util::ApplyDiffRaw(*DW(1), *unpacked, F(), true);
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetText(), u"POR: Failed to merge object update.");
  }
}

TEST(ApplyDiff, WrapsEveryErrorWithBothUnitTexts) {
  UnitPtr base = With(Comp({{"c", DW(1)}}), "t", Nil());
  const std::function<UnitPtr()> diffs[] = {[] { return Flag(Nil(), "EmptyDiff"); },
                                             [] { return Packed(Comp({{"c", Added(DW(3))}})); }};
  for (const auto& make : diffs) {
    UnitPtr diff = make();
    try {
      Util::ApplyDiff(*base, *diff, F());
      FAIL();
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetCode(), 0xFA000Cu);
      EXPECT_EQ(e.GetText(), u"POR: Failed to merge object update.\nObject is '" + Util::UnitToText(*base) +
                                 u"'.\nDiff is '" + Util::UnitToText(*diff) + u"'.");
      EXPECT_EQ(e.GetCause().GetCode(), 0xFA000Cu);
      EXPECT_EQ(e.GetCause().GetText(), u"POR: Failed to merge object update.");
    }
  }
  ExpectSame(*Util::ApplyDiff(*base, *Packed(Flag(Nil(), "EmptyDiff")), F()), *base);
}

// The trait records and plain traits of a diff against the base's traits.
TEST(MergeTraits, Table) {
  const Make fails;
  auto a = [] { return Str(u"A"); };
  auto b = [] { return Str(u"B"); };
  const ApplyCase cases[] = {
      {"removed record", [&] { return With(DW(1), "T", a()); }, [&] { return Packed(With(DW(1), "T", Record(a(), nullptr))); },
       [] { return DW(1); }},
      {"removed record of a NaN value", [] { return With(DW(1), "T", Dbl(kNaN)); },
       [] { return Packed(With(DW(1), "T", Record(Dbl(kNaN), nullptr))); }, [] { return DW(1); }},
      {"record does not match", [&] { return With(DW(1), "T", Str(u"C")); },
       [&] { return Packed(With(DW(1), "T", Record(a(), nullptr))); }, [] { return With(DW(1), "T", Str(u"C")); }},
      {"changed", [&] { return With(DW(1), "T", a()); },
       [&] { return Packed(With(With(DW(1), "T", Record(a(), nullptr)), "T", Record(nullptr, b()))); },
       [&] { return With(DW(1), "T", b()); }},
      {"added record", [] { return DW(9); }, [&] { return Packed(With(DW(1), "T", Record(nullptr, b()))); },
       [&] { return With(DW(1), "T", b()); }},
      {"plain removed, all of the name", [&] { return With(With(DW(1), "T", a()), "T", b()); },
       [] { return Packed(With(DW(1), "T", Removed())); }, [] { return DW(1); }},
      {"plain diff of the value", [] { return With(DW(1), "T", DW(1)); }, [] { return Packed(With(DW(1), "T", DW(2))); },
       [] { return With(DW(1), "T", DW(2)); }},
      {"two plain traits", [&] { return With(DW(1), "T", a()); },
       [&] { return Packed(With(With(DW(1), "T", b()), "T", Str(u"C"))); }, fails},
      {"plain added", [] { return DW(1); }, [] { return Packed(With(DW(1), "X", Added(DW(3)))); },
       [] { return With(DW(1), "X", DW(3)); }},
      {"markers stay out", [] { return DW(1); }, [] { return Packed(Flag(Comp({}), "TraitsOnlyDiff")); },
       [] { return DW(1); }},
      {"marker on the base stays", [] { return Flag(DW(1), "TraitsOnlyDiff"); },
       [] { return Packed(Flag(Comp({}), "TraitsOnlyDiff")); }, [] { return Flag(DW(1), "TraitsOnlyDiff"); }},
      {"record without NewValue", [&] { return With(DW(1), "T", a()); },
       [&] { return Packed(With(DW(1), "T", Flag(Comp({{"PreviousValue", a()}}), "FullDiff"))); }, fails},
      {"record without PreviousValue", [&] { return With(DW(1), "T", a()); },
       [&] { return Packed(With(DW(1), "T", Flag(Comp({{"NewValue", a()}}), "FullDiff"))); }, fails},
      {"record that is no composite", [] { return DW(1); }, [] { return Packed(With(DW(1), "T", Flag(DW(0), "FullDiff"))); },
       fails},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr base = c.base(), diff = c.diff();
    if (c.result) {
      ExpectSame(*Apply(*base, *diff), *c.result());
    } else {
      ExpectApplyFails(*base, *diff);
    }
  }
}

// --- The inverse law over random pairs -----------------------------------------------------------

class RandomPairs {
 public:
  explicit RandomPairs(uint32_t seed) : rng_(seed) {}

  UnitPtr Make(int depth) {
    UnitPtr unit = Value(depth);
    for (int i = Pick(depth > 0 ? 3 : 2); i > 0; --i) Trait(*unit, Pick(2) ? "s" : "t", Value(0));
    return unit;
  }

  // A copy of `unit` with some random edits, or an unrelated unit.
  UnitPtr Mutate(const View::Unit& unit, int depth) {
    if (Pick(6) == 0) return Make(depth);
    UnitPtr copy = Util::CopyUnit(unit, F());
    Edit(*copy, depth);
    return copy;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Mostly containers above the leaves, so that diffs nest.
  UnitPtr Value(int depth) {
    int kind = depth > 0 && Pick(4) != 0 ? 8 + Pick(3) : Pick(8);
    switch (kind) {
      case 0: return Nil();
      case 1: return DW(Pick(3));
      case 2: return SDW(Pick(2));
      case 3: {
        const double doubles[] = {0.0, -0.0, 1.5, kNaN};
        return Dbl(doubles[Pick(4)]);
      }
      case 4: return Str(Pick(2) ? u"x" : u"\U0001F600");
      case 5: return Bytes(Pick(2) ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
      case 6: return Pick(3) == 0 ? F().CreateError({}) : ErrText(0xFA0001, Pick(2) ? "x" : "y");
      case 7: return GuidU(Common::Guid());
      case 8: {
        UnitPtr array = Arr({});
        for (int i = Pick(3); i > 0; --i) Append(*array, Make(depth - 1));
        return array;
      }
      default: {
        UnitPtr composite = Comp({});
        for (const char* name : {"a", "b", "c", "d"}) {
          if (Pick(2)) Set(*composite, NameRef(std::string(name)), Make(depth - 1));
        }
        return composite;
      }
    }
  }

  // Edits in place: traits; properties added, removed, replaced or edited deeper; elements edited.
  // Scalar values change by being replaced as a whole one level up.
  void Edit(Construction::Unit& unit, int depth) {
    if (Pick(3) == 0) Util::RemoveTraits(unit, Pick(2) ? "s" : "t");
    if (Pick(3) == 0) Trait(unit, Pick(2) ? "s" : "t", Value(0));
    struct Finder final : Construction::NullVisitor {
      Construction::CompositeValue* composite = nullptr;
      Construction::ArrayValue* array = nullptr;
      void VisitComposite(Construction::CompositeValue& v) override { composite = &v; }
      void VisitArray(Construction::ArrayValue& v) override { array = &v; }
    } finder;
    unit.Accept(finder);
    if (finder.composite != nullptr && depth > 0) {
      for (const char* name : {"a", "b", "c", "d"}) {
        NameRef key{std::string(name)};
        switch (Pick(5)) {
          case 0: finder.composite->Remove(key); break;
          case 1: finder.composite->Set(F().CreateProperty(key, Make(depth - 1))); break;
          case 2: {
            auto edit = MakeProcessor<Construction::Property>([&](Construction::Property& p) {
              Edit(p.GetUnit(), depth - 1);
              return true;
            });
            finder.composite->Find(key, edit);
            break;
          }
          default: break;
        }
      }
    } else if (finder.array != nullptr && depth > 0 && Pick(2)) {
      auto edit = MakeProcessor<Construction::Unit>([&](Construction::Unit& e) {
        Edit(e, depth - 1);
        return Pick(2) == 0;
      });
      finder.array->ForEach(edit);
    }
  }

  std::mt19937 rng_;
};

// Wide units: hundreds of traits of one name (a NaN among them) and properties inserted between
// existing ones come back exactly through creation and application.
TEST(ApplyDiff, InverseOfCreationOnWideUnits) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    UnitPtr old_unit = Comp({});
    UnitPtr new_unit = Comp({});
    for (uint32_t i = 0; i < 400; ++i) {
      const std::string name = "p" + std::to_string(1000 + i);
      if (rng() % 3 != 0) Set(*old_unit, NameRef(name), DW(i));
      if (rng() % 3 != 0) Set(*new_unit, NameRef(name), DW(rng() % 4 == 0 ? i + 1 : i));
      if (rng() % 2 == 0) Trait(*old_unit, "t", DW(i));
      if (rng() % 2 == 0) Trait(*new_unit, "t", DW(rng() % 4 == 0 ? i + 1000 : i));
    }
    Trait(*old_unit, "t", Dbl(std::nan("")));
    if (round % 2 == 0) Trait(*new_unit, "t", Dbl(std::nan("")));
    UnitPtr diff = Util::CreatePackedDiff(*old_unit, *new_unit, F());
    ASSERT_EQ(Canonical(*Apply(*old_unit, *diff)), Canonical(*new_unit)) << round;
  }
}

TEST(ApplyDiff, InverseOfCreationOnRandomPairs) {
  RandomPairs random(2024);
  for (int i = 0; i < 3000; ++i) {
    UnitPtr old_unit = random.Make(3);
    UnitPtr new_unit = random.Mutate(*old_unit, 3);
    UnitPtr diff = Util::CreatePackedDiff(*old_unit, *new_unit, F());
    UnitPtr applied = Apply(*old_unit, *diff);
    ASSERT_EQ(Canonical(*applied), Canonical(*new_unit)) << "pair " << i << "\nold " << Canonical(*old_unit)
                                                         << "\nnew " << Canonical(*new_unit) << "\ndiff "
                                                         << Canonical(*diff);
    // Equal units give exactly the empty diff (a NaN is never equal, not even to itself).
    UnitPtr copy = Util::CopyUnit(*new_unit, F());
    if (Util::UnitsEqual(*new_unit, *copy)) {
      ASSERT_EQ(Canonical(*Util::CreatePackedDiff(*new_unit, *copy, F())), Canonical(*Packed(Flag(Nil(), "EmptyDiff"))))
          << "pair " << i;
    }
  }
}

TEST(ApplyDiffInPlace, AsApplyDiffOnRandomPairs) {
  RandomPairs random(77);
  int applied = 0;
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(i);
    UnitPtr old_unit = random.Make(3);
    UnitPtr new_unit = random.Mutate(*old_unit, 3);
    UnitPtr diff = Util::CreatePackedDiff(*old_unit, *new_unit, F());
    applied += CheckInPlace(*old_unit, *diff) ? 1 : 0;
    if (HasFailure()) break;
  }
  EXPECT_GT(applied, 100);
}

}  // namespace
}  // namespace Por
