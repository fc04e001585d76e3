// Equality and order of values and units: the tables of cases, and the order's laws over random
// units (antisymmetry, transitivity, agreement with equality), which the sorted trait sets rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "common/text.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/unit_compare.h"
#include "por/value_type_index.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Make = std::function<UnitPtr()>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Common::Guid MakeGuid(uint32_t data1, uint8_t last) {
  Common::Guid g;
  g.data1 = data1;
  g.data4[7] = last;
  return g;
}

struct ValueCase {
  const char* what;
  Make left, right;
  bool equal;
  int order;
};

TEST(CompareValues, Table) {
  const ValueCase cases[] = {
      // Different value types: never equal, ordered by type index whatever the numbers.
      {"dword 1 / qword 1", [] { return DW(1); }, [] { return QW(1); }, false, -1},
      {"dword 1 / sdword 1", [] { return DW(1); }, [] { return SDW(1); }, false, -1},
      {"true / byte 1", [] { return Bool(true); }, [] { return Byte(1); }, false, -1},
      {"double 1 / dword 1", [] { return Dbl(1.0); }, [] { return DW(1); }, false, 1},
      {"dword 1 / qword 0", [] { return DW(1); }, [] { return QW(0); }, false, -1},
      {"qword 0 / dword max", [] { return QW(0); }, [] { return DW(4294967295u); }, false, 1},
      {"byte 200 / sbyte -1", [] { return Byte(200); }, [] { return SByte(-1); }, false, -1},
      {"true / byte 0", [] { return Bool(true); }, [] { return Byte(0); }, false, -1},
      {"nil / false", [] { return Nil(); }, [] { return Bool(false); }, false, -1},
      {"nil / empty string", [] { return Nil(); }, [] { return Str(u""); }, false, -1},
      {"nil / empty blob", [] { return Nil(); }, [] { return Bytes({}); }, false, -1},
      {"nil / empty array", [] { return Nil(); }, [] { return Arr({}); }, false, -1},
      {"empty array / empty composite", [] { return Arr({}); }, [] { return Comp({}); }, false, -1},
      {"empty composite / array", [] { return Comp({}); }, [] { return Arr({Nil()}); }, false, 1},
      // Same types.
      {"nil / nil", [] { return Nil(); }, [] { return Nil(); }, true, 0},
      {"false / true", [] { return Bool(false); }, [] { return Bool(true); }, false, -1},
      {"sbyte -1 / sbyte 1", [] { return SByte(-1); }, [] { return SByte(1); }, false, -1},
      {"byte 255 / byte 1", [] { return Byte(255); }, [] { return Byte(1); }, false, 1},
      {"word 65535 / word 0", [] { return Word(65535); }, [] { return Word(0); }, false, 1},
      {"sword -2 / sword -1", [] { return SWord(-2); }, [] { return SWord(-1); }, false, -1},
      {"dword max / dword 0", [] { return DW(0xFFFFFFFFu); }, [] { return DW(0); }, false, 1},
      {"sdword min / sdword 0", [] { return SDW(INT32_MIN); }, [] { return SDW(0); }, false, -1},
      {"sqword -1 / sqword 0", [] { return SQW(-1); }, [] { return SQW(0); }, false, -1},
      {"qword max / qword 0", [] { return QW(UINT64_MAX); }, [] { return QW(0); }, false, 1},
      {"0.0 / -0.0", [] { return Dbl(0.0); }, [] { return Dbl(-0.0); }, true, 0},
      {"1.5 / 2.5", [] { return Dbl(1.5); }, [] { return Dbl(2.5); }, false, -1},
      // NaN: IEEE equality (never equal), total order (after every number, equal to NaN).
      {"nan / nan", [] { return Dbl(kNaN); }, [] { return Dbl(kNaN); }, false, 0},
      {"nan / 1.0", [] { return Dbl(kNaN); }, [] { return Dbl(1.0); }, false, 1},
      {"1.0 / nan", [] { return Dbl(1.0); }, [] { return Dbl(kNaN); }, false, -1},
      {"inf / nan", [] { return Dbl(INFINITY); }, [] { return Dbl(kNaN); }, false, -1},
      {"blob 01 / 01 00", [] { return Bytes({1}); }, [] { return Bytes({1, 0}); }, false, -1},
      {"blob 02 / 01 ff ff", [] { return Bytes({2}); }, [] { return Bytes({1, 0xFF, 0xFF}); }, false, 1},
      {"empty blob / 00", [] { return Bytes({}); }, [] { return Bytes({0}); }, false, -1},
      {"empty blobs", [] { return Bytes({}); }, [] { return Bytes({}); }, true, 0},
      {"blob 80 / 7f", [] { return Bytes({0x80}); }, [] { return Bytes({0x7F}); }, false, 1},
      {"guid data1", [] { return GuidU(MakeGuid(1, 9)); }, [] { return GuidU(MakeGuid(2, 0)); }, false, -1},
      {"guid last byte", [] { return GuidU(MakeGuid(1, 9)); }, [] { return GuidU(MakeGuid(1, 8)); }, false, 1},
      {"guid same", [] { return GuidU(MakeGuid(1, 9)); }, [] { return GuidU(MakeGuid(1, 9)); }, true, 0},
      {"abc / ABC", [] { return Str(u"abc"); }, [] { return Str(u"ABC"); }, false, 1},
      {"B / a", [] { return Str(u"B"); }, [] { return Str(u"a"); }, false, -1},
      {"ab / abc", [] { return Str(u"ab"); }, [] { return Str(u"abc"); }, false, -1},
      {"abc / abc NUL", [] { return Str(u"abc"); }, [] { return Str(Common::WString(u"abc\0", 4)); }, false, -1},
      {"empty strings", [] { return Str(u""); }, [] { return Str(u""); }, true, 0},
      // UTF-16 code-unit order, not code-point order: U+E000 after the surrogates of U+10000.
      {"U+E000 / U+10000", [] { return Str(u"\uE000"); }, [] { return Str(u"\U00010000"); }, false, 1},
      // Errors: the top code only.
      {"same code, other texts", [] { return Err(0xFA0001, "x"); }, [] { return Err(0xFA0001, "y"); }, true, 0},
      {"empty errors", [] { return F().CreateError({}); }, [] { return F().CreateError({}); }, true, 0},
      {"empty / coded error", [] { return F().CreateError({}); }, [] { return Err(0xFA0001); }, false, -1},
      {"0xFFF0 / 0xFA000A", [] { return Err(0xFFF0); }, [] { return Err(0xFA000A); }, false, -1},
      {"top bit is unsigned", [] { return Err(0x80000001u); }, [] { return Err(0x7FFFFFFF); }, false, 1},
      // Arrays and composites.
      {"[] / []", [] { return Arr({}); }, [] { return Arr({}); }, true, 0},
      {"[1,2] / [1,2,3]", [] { return Arr({DW(1), DW(2)}); }, [] { return Arr({DW(1), DW(2), DW(3)}); }, false, -1},
      {"[1,2] / [2,1]", [] { return Arr({DW(1), DW(2)}); }, [] { return Arr({DW(2), DW(1)}); }, false, -1},
      {"[1] / [1^t]", [] { return Arr({DW(1)}); }, [] { return Arr({With(DW(1), "t", Nil())}); }, false, -1},
      {"{a:1} / {a:1,b:nil}", [] { return Comp({{"a", DW(1)}}); }, [] { return Comp({{"a", DW(1)}, {"b", Nil()}}); },
       false, -1},
      {"set order", [] { return Comp({{"a", DW(1)}, {"b", DW(2)}}); }, [] { return Comp({{"b", DW(2)}, {"a", DW(1)}}); },
       true, 0},
      // The outer units' traits take no part in value comparisons.
      {"outer traits", [] { return With(DW(1), "t", Nil()); }, [] { return DW(1); }, true, 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr left = c.left(), right = c.right();
    EXPECT_EQ(Util::ValuesEqual(*left, *right), c.equal);
    EXPECT_EQ(Util::ValuesEqual(*right, *left), c.equal);
    EXPECT_EQ(Util::CompareValues(*left, *right), c.order);
    EXPECT_EQ(Util::CompareValues(*right, *left), -c.order);
  }
}

TEST(CompareValues, NaNAgainstItself) {
  UnitPtr nan = Dbl(kNaN);
  EXPECT_FALSE(Util::ValuesEqual(*nan, *nan));  // no same-object shortcut here
  EXPECT_EQ(Util::CompareValues(*nan, *nan), 0);
  EXPECT_TRUE(Util::UnitsEqual(*nan, *nan));  // the unit equality has one
  EXPECT_EQ(Util::CompareUnits(*nan, *nan), 0);
}

struct UnitCase {
  const char* what;
  Make left, right;
  bool equal;
  int order;
};

TEST(CompareUnits, Table) {
  auto t = [](UnitPtr u, const char* name, uint32_t v) { return With(std::move(u), name, DW(v)); };
  const UnitCase cases[] = {
      {"[1,2,3] / [5]", [] { return Arr({DW(1), DW(2), DW(3)}); }, [] { return Arr({DW(5)}); }, false, 1},
      {"[] / [nil]", [] { return Arr({}); }, [] { return Arr({Nil()}); }, false, -1},
      {"[1,2] / [1,3]", [] { return Arr({DW(1), DW(2)}); }, [] { return Arr({DW(1), DW(3)}); }, false, -1},
      {"elements differ in a trait", [&] { return Arr({t(DW(1), "t", 2)}); }, [&] { return Arr({t(DW(1), "t", 1)}); },
       false, 1},
      {"{a:1,b:2} / {a:1,c:0}", [] { return Comp({{"a", DW(1)}, {"b", DW(2)}}); },
       [] { return Comp({{"a", DW(1)}, {"c", DW(0)}}); }, false, -1},
      {"{a:1,b:2} / {a:1}", [] { return Comp({{"a", DW(1)}, {"b", DW(2)}}); }, [] { return Comp({{"a", DW(1)}}); },
       false, 1},
      {"{b:1} / {a:1}", [] { return Comp({{"b", DW(1)}}); }, [] { return Comp({{"a", DW(1)}}); }, false, 1},
      {"{a:1,b:5} / {a:2,b:0}", [] { return Comp({{"a", DW(1)}, {"b", DW(5)}}); },
       [] { return Comp({{"a", DW(2)}, {"b", DW(0)}}); }, false, -1},
      {"{a:1} / {a:1}", [] { return Comp({{"a", DW(1)}}); }, [] { return Comp({{"a", DW(1)}}); }, true, 0},
      // Name sets order as sorted sequences: {a,b} sorts before {b} (a < b) although it has more names.
      {"{a,b} / {b}", [] { return Comp({{"a", DW(1)}, {"b", DW(1)}}); }, [] { return Comp({{"b", DW(1)}}); }, false,
       -1},
      {"{a,c} / {c}", [] { return Comp({{"a", Nil()}, {"c", Nil()}}); }, [] { return Comp({{"c", Nil()}}); }, false,
       -1},
      // Traits.
      {"t:1 / t:2", [&] { return t(DW(5), "t", 1); }, [&] { return t(DW(5), "t", 2); }, false, -1},
      {"t:1 / none", [&] { return t(DW(5), "t", 1); }, [] { return DW(5); }, false, 1},
      {"none / t:1", [] { return DW(5); }, [&] { return t(DW(5), "t", 1); }, false, -1},
      {"a:1 / b:1", [&] { return t(DW(5), "a", 1); }, [&] { return t(DW(5), "b", 1); }, false, -1},
      {"t:1,t:2 / t:3", [&] { return t(t(DW(5), "t", 1), "t", 2); }, [&] { return t(DW(5), "t", 3); }, false, -1},
      {"a:5,b:1 / a:5,c:1", [&] { return t(t(DW(5), "a", 5), "b", 1); }, [&] { return t(t(DW(5), "a", 5), "c", 1); },
       false, -1},
      {"t:2,u:0 / t:3", [&] { return t(t(DW(5), "t", 2), "u", 0); }, [&] { return t(DW(5), "t", 3); }, false, -1},
      {"a:1,b:1 / b:1", [&] { return t(t(Nil(), "a", 1), "b", 1); }, [&] { return t(Nil(), "b", 1); }, false, -1},
      {"same traits", [&] { return t(t(Nil(), "a", 1), "b", 1); }, [&] { return t(t(Nil(), "b", 1), "a", 1); }, true,
       0},
      {"values decide first", [&] { return t(DW(4), "z", 9); }, [&] { return t(DW(5), "a", 0); }, false, -1},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr left = c.left(), right = c.right();
    EXPECT_EQ(Util::UnitsEqual(*left, *right), c.equal);
    EXPECT_EQ(Util::UnitsEqual(*right, *left), c.equal);
    EXPECT_EQ(Util::CompareUnits(*left, *right), c.order);
    EXPECT_EQ(Util::CompareUnits(*right, *left), -c.order);
    EXPECT_EQ(Util::UnitLess(*left, *right), c.order < 0);
  }
}

TEST(CompareUnits, PointersAndTraitInclusion) {
  UnitPtr none;
  UnitPtr five = DW(5);
  UnitPtr five_t = With(DW(5), "t", DW(1));
  EXPECT_TRUE(Util::UnitPointersEqual(none, UnitPtr()));
  EXPECT_FALSE(Util::UnitPointersEqual(none, five));
  EXPECT_FALSE(Util::UnitPointersEqual(five, none));
  EXPECT_FALSE(Util::UnitPointersEqual(five, five_t));
  EXPECT_TRUE(Util::TraitsIncluded(*five, *five_t));
  EXPECT_FALSE(Util::TraitsIncluded(*five_t, *five));
  EXPECT_FALSE(Util::TraitsEqual(*five, *five_t));
}

// A view of a unit that shows every trait twice: trait sets compare as sets.
class DoubledTraitsView final : public View::Unit, public View::Traits {
 public:
  explicit DoubledTraitsView(const View::Unit& unit) : unit_(unit) {}
  void Accept(View::UnitReader& reader) const override { unit_.Accept(reader); }
  const View::Traits& GetTraits() const override { return *this; }
  void ForEachNamed(const NameRef& name, ItemProcessor<const View::Trait>& processor) const override {
    Twice([&](ItemProcessor<const View::Trait>& p) { unit_.GetTraits().ForEachNamed(name, p); }, processor);
  }
  void ForEach(ItemProcessor<const View::Trait>& processor) const override {
    Twice([&](ItemProcessor<const View::Trait>& p) { unit_.GetTraits().ForEach(p); }, processor);
  }

 private:
  template <class Run>
  static void Twice(Run run, ItemProcessor<const View::Trait>& processor) {
    auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
      return processor.Process(trait) || processor.Process(trait);
    });
    run(each);
  }
  const View::Unit& unit_;
};

TEST(UnitsEqual, WideTraitSetsOfOneName) {
  UnitPtr a = Nil();
  UnitPtr b = Nil();
  for (uint32_t i = 0; i < 500; ++i) {
    Trait(*a, "t", DW(i));
    Trait(*b, "t", DW(499 - i));
  }
  EXPECT_TRUE(Util::UnitsEqual(*a, *b));
  EXPECT_TRUE(Util::TraitsIncluded(*a, *b));
  Trait(*b, "t", DW(1000));
  EXPECT_FALSE(Util::UnitsEqual(*a, *b));
  EXPECT_FALSE(Util::UnitsEqual(*b, *a));
  EXPECT_TRUE(Util::TraitsIncluded(*a, *b));
  EXPECT_FALSE(Util::TraitsIncluded(*b, *a));
  Trait(*a, "u", DW(1000));
  EXPECT_FALSE(Util::UnitsEqual(*a, *b));
  // A NaN is order-equal to itself but never equal.
  UnitPtr nan = With(Nil(), "t", Dbl(std::nan("")));
  EXPECT_FALSE(Util::UnitsEqual(*nan, *Util::CopyUnit(*nan, F())));
  EXPECT_EQ(Util::CompareUnits(*nan, *Util::CopyUnit(*nan, F())), 0);
  // -0.0 equals 0.0 and sorts with it.
  EXPECT_TRUE(Util::UnitsEqual(*With(Nil(), "t", Dbl(-0.0)), *With(Nil(), "t", Dbl(0.0))));
}

TEST(CompareUnits, RepeatedTraitsCountOnce) {
  UnitPtr unit = With(With(DW(5), "t", DW(1)), "u", Nil());
  UnitPtr same = With(With(DW(5), "u", Nil()), "t", DW(1));
  DoubledTraitsView doubled(*unit);
  EXPECT_TRUE(Util::UnitsEqual(doubled, *same));
  EXPECT_EQ(Util::CompareUnits(doubled, *same), 0);
  EXPECT_EQ(Util::CompareUnits(*same, doubled), 0);
  UnitPtr copy = Util::CopyUnit(doubled, F());
  EXPECT_EQ(TraitList(*copy).size(), 2u);
}

// Trait values nested hundreds of levels deep (a stream of a few kilobytes can hold them) compare,
// order and read back: each level compares each pair of traits once, not once per direction and
// per candidate, which took time exponential in the depth.
TEST(CompareUnits, DeeplyNestedTraitValues) {
  auto chain = [](int depth, uint32_t leaf) {
    UnitPtr unit = DW(leaf);
    for (int i = 0; i < depth; ++i) unit = With(Nil(), "t", std::move(unit));
    return unit;
  };
  UnitPtr one = chain(300, 1), also_one = chain(300, 1), two = chain(300, 2);
  EXPECT_TRUE(Util::UnitsEqual(*one, *also_one));
  EXPECT_FALSE(Util::UnitsEqual(*one, *two));
  EXPECT_EQ(Util::CompareUnits(*one, *two), -1);
  EXPECT_EQ(Util::CompareUnits(*two, *one), 1);
  EXPECT_EQ(Util::CompareUnits(*one, *also_one), 0);
  EXPECT_TRUE(Util::IsEmptyDiff(*Util::CreatePackedDiff(*one, *also_one, F())));

  // Both as traits of one name: the set orders them by the deep leaf.
  UnitPtr both = With(With(Nil(), "t", Util::CopyUnit(*two, F())), "t", Util::CopyUnit(*one, F()));
  std::vector<uint8_t> bytes;
  Util::WriteBinaryData(*both, bytes);
  UnitPtr back = Util::ReadBinaryBlob(bytes, F());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(Util::UnitsEqual(*back, *both));
  auto traits = TraitList(*back);
  ASSERT_EQ(traits.size(), 2u);
  EXPECT_TRUE(Util::UnitsEqual(*traits[0].second, *one));
}

// The walks report pairs, left-only and right-only members, in order.
TEST(PairWalks, ReportPairsAndExtras) {
  struct Recorder final : Util::CompositePropertyWalker, Util::UnitTraitsWalker {
    std::vector<std::string> events;
    bool OnPair(const View::Property& l, const View::Property&) override { return Add("pair " + l.GetName().ToString()); }
    bool OnLeftOnly(const View::Property& l) override { return Add("left " + l.GetName().ToString()); }
    bool OnRightOnly(const View::Property& r) override { return Add("right " + r.GetName().ToString()); }
    bool OnPair(const View::Trait& l, const View::Trait&) override { return Add("pair ^" + l.GetName().ToString()); }
    bool OnLeftOnly(const View::Trait& l) override { return Add("left ^" + l.GetName().ToString()); }
    bool OnRightOnly(const View::Trait& r) override { return Add("right ^" + r.GetName().ToString()); }
    bool Add(std::string e) {
      events.push_back(std::move(e));
      return false;
    }
  } recorder;
  UnitPtr left = With(With(Comp({{"a", Nil()}, {"b", Nil()}}), "s", DW(1)), "t", DW(1));
  UnitPtr right = With(With(Comp({{"b", Nil()}, {"c", Nil()}}), "t", DW(1)), "s", DW(2));
  struct : View::CompositeVisitor {
    const View::CompositeValue* value;
    void VisitComposite(const View::CompositeValue& v) override { value = &v; }
  } l, r;
  left->Accept(l);
  right->Accept(r);
  Util::WalkCompositeProperties(*l.value, *r.value, recorder);
  Util::WalkUnitTraits(*left, *right, recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"left a", "pair b", "right c", "left ^s", "pair ^t", "right ^s"}));
}

// --- The laws of the order over random units ---------------------------------------------------

class RandomUnits {
 public:
  explicit RandomUnits(uint32_t seed, bool with_nan) : rng_(seed), with_nan_(with_nan) {}

  UnitPtr Make(int depth) {
    UnitPtr unit = Value(depth);
    int traits = Pick(depth > 0 ? 3 : 1);
    for (int i = 0; i < traits; ++i) Trait(*unit, Pick(2) ? "s" : "t", Value(0));
    return unit;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  UnitPtr Value(int depth) {
    switch (Pick(depth > 0 ? 9 : 7)) {
      case 0: return Nil();
      case 1: return DW(Pick(2));
      case 2: return QW(Pick(2));
      case 3: return with_nan_ && Pick(3) == 0 ? Dbl(kNaN) : Dbl(Pick(2) ? 0.0 : -0.0);
      case 4: return Str(Pick(2) ? u"x" : u"");
      case 5: return Bytes(Pick(2) ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
      case 6: return Err(Pick(2) ? 0xFA0001 : 0);
      case 7: {
        UnitPtr array = Arr({});
        for (int i = Pick(3); i > 0; --i) Append(*array, Make(depth - 1));
        return array;
      }
      default: {
        UnitPtr composite = Comp({});
        const char* names[] = {"a", "b", "c"};
        for (const char* name : names) {
          if (Pick(2)) Set(*composite, NameRef(std::string(name)), Make(depth - 1));
        }
        return composite;
      }
    }
  }

  std::mt19937 rng_;
  bool with_nan_;
};

int Sign(int v) { return (v > 0) - (v < 0); }

void CheckOrderLaws(bool with_nan) {
  RandomUnits random(with_nan ? 7 : 42, with_nan);
  std::vector<UnitPtr> units;
  for (int i = 0; i < 48; ++i) units.push_back(random.Make(2));
  // Copies make equal pairs that are distinct objects.
  for (int i = 0; i < 8; ++i) units.push_back(Util::CopyUnit(*units[i], F()));

  size_t n = units.size();
  std::vector<std::vector<int>> order(n, std::vector<int>(n));
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) order[i][j] = Util::CompareUnits(*units[i], *units[j]);
  }
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      ASSERT_EQ(order[i][j], -order[j][i]) << i << " " << j;
      bool equal = Util::UnitsEqual(*units[i], *units[j]);
      if (equal) {
        ASSERT_EQ(order[i][j], 0) << i << " " << j;
      }
      if (!with_nan) {
        ASSERT_EQ(order[i][j] == 0, equal) << i << " " << j;
      }
      for (size_t k = 0; k < n; ++k) {
        // Transitivity of < and of ==.
        if (order[i][j] <= 0 && order[j][k] <= 0) {
          ASSERT_LE(order[i][k], 0) << i << " " << j << " " << k;
          if (order[i][j] < 0 || order[j][k] < 0) {
            ASSERT_LT(order[i][k], 0) << i << " " << j << " " << k;
          }
        }
      }
    }
  }
  // Trait sets are strictly sorted.
  for (const UnitPtr& unit : units) {
    auto traits = TraitList(*unit);
    for (size_t i = 1; i < traits.size(); ++i) {
      int names = Sign(traits[i - 1].first.compare(traits[i].first));
      ASSERT_TRUE(names < 0 || (names == 0 && Util::CompareUnits(*traits[i - 1].second, *traits[i].second) < 0));
    }
  }
  // std::sort needs a strict weak order.
  std::vector<const View::Unit*> sorted;
  for (const UnitPtr& unit : units) sorted.push_back(unit.get());
  std::sort(sorted.begin(), sorted.end(), [](const View::Unit* a, const View::Unit* b) { return Util::UnitLess(*a, *b); });
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(Util::CompareUnits(*sorted[i - 1], *sorted[i]), 0);
}

// A composite value seen through another class: the general walks, not the in-memory fast path.
class ForwardingComposite final : public View::CompositeValue {
 public:
  explicit ForwardingComposite(const View::CompositeValue& inner) : inner_(inner) {}
  void ForEach(ItemProcessor<const View::Property>& processor) const override { inner_.ForEach(processor); }
  bool Find(const NameRef& name, ItemProcessor<const View::Property>& processor) const override {
    return inner_.Find(name, processor);
  }

 private:
  const View::CompositeValue& inner_;
};

class CallLog final : public Util::CompositePropertyWalker {
 public:
  bool OnPair(const View::Property& l, const View::Property&) override { return Log("=" + l.GetName().ToString()); }
  bool OnLeftOnly(const View::Property& l) override { return Log("<" + l.GetName().ToString()); }
  bool OnRightOnly(const View::Property& r) override { return Log(">" + r.GetName().ToString()); }
  std::string calls;

 private:
  bool Log(const std::string& call) {
    calls += call;
    return false;
  }
};

TEST(CompareComposites, InMemoryWalksAgreeWithTheGeneralOnes) {
  RandomUnits random(99, false);
  std::vector<UnitPtr> composites;
  while (composites.size() < 40) {
    UnitPtr unit = random.Make(2);
    if (Util::GetValueTypeIndex(*unit) == Type::kComposite) composites.push_back(std::move(unit));
  }
  for (const UnitPtr& a : composites) {
    for (const UnitPtr& b : composites) {
      const View::CompositeValue& left = CompositeOf(*a);
      const View::CompositeValue& right = CompositeOf(*b);
      ForwardingComposite left_view(left), right_view(right);
      EXPECT_EQ(Util::CompareComposites(left, right), Util::CompareComposites(left_view, right_view));
      CallLog fast, general;
      Util::WalkCompositeProperties(left, right, fast);
      Util::WalkCompositeProperties(left_view, right_view, general);
      EXPECT_EQ(fast.calls, general.calls);
    }
  }
}

// Ranges and sort keys order Strings by code point (a surrogate pair after U+E000..U+FFFF), as
// UTF-8 and SQLite do; the unit model keeps its code-unit order.
TEST(CompareForRange, StringsByCodePoint) {
  const char16_t* const ordered[] = {u"", u"a", u"a\U0001F600", u"b", u"\ud7ff", u"\ue000", u"\ufffd",
                                     u"\uffff", u"\U00010000", u"\U0001F600", u"\U0001F600a", u"\U0010FFFF"};
  for (const char16_t* left : ordered) {
    for (const char16_t* right : ordered) {
      const int expected = left == right ? 0 : (std::find(std::begin(ordered), std::end(ordered), left) <
                                                        std::find(std::begin(ordered), std::end(ordered), right)
                                                    ? -1
                                                    : 1);
      EXPECT_EQ(Util::CompareForRange(*Str(left), *Str(right)), expected) << Common::ToUtf8(left) << " "
                                                                          << Common::ToUtf8(right);
    }
  }
  EXPECT_EQ(Util::CompareUnits(*Str(u"\ue000"), *Str(u"\U0001F600")), 1);
  // Other values and traits as CompareUnits orders them.
  EXPECT_EQ(Util::CompareForRange(*DW(2), *DW(10)), -1);
  EXPECT_EQ(Util::CompareForRange(*With(Str(u"a"), "t", Nil()), *Str(u"a")), Util::CompareUnits(*With(Str(u"a"), "t", Nil()), *Str(u"a")));
}

TEST(CompareUnits, OrderLawsOnRandomUnits) { CheckOrderLaws(false); }
TEST(CompareUnits, OrderLawsOnRandomUnitsWithNaN) { CheckOrderLaws(true); }

}  // namespace
}  // namespace Por
