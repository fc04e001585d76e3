// View decorators (trait hiding, adding and replacing; property replacing and removing) and the
// lock-free static instance.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "por/mask.h"
#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/static_instance.h"
#include "por/util/unit_locator.h"
#include "por/util/value_access.h"
#include "por/util/unit_compare.h"
#include "por/util/view_decorators.h"
#include "por/value_type_index.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

struct DescribeOp {
  std::string out;
  void operator()(const View::NilValue&) { out = "nil"; }
  void operator()(const View::ScalarValue<uint32_t>& v) { out = std::to_string(v.Get()); }
  void operator()(const View::ComplexValue<Common::WString>& v) { out = Common::ToUtf8(v.Get()); }
  template <class V>
  void operator()(const V&) {
    out = "?";
  }
};

// A DWord as its number, Nil as "nil", a String as its text, anything else as "?".
std::string Describe(const View::Unit& unit) {
  DescribeOp op;
  View::Detail::UnitVisitorAdaptor<DescribeOp> adaptor(&op);
  unit.Accept(adaptor);
  return op.out;
}

std::vector<std::string> Traits(const View::Traits& traits, const NameRef* only = nullptr, int stop_after = -1) {
  std::vector<std::string> out;
  auto p = MakeProcessor<const View::Trait>([&](const View::Trait& t) {
    out.push_back(t.GetName().ToString() + "=" + Describe(t.GetValue()));
    return static_cast<int>(out.size()) == stop_after;
  });
  if (only != nullptr) {
    traits.ForEachNamed(*only, p);
  } else {
    traits.ForEach(p);
  }
  return out;
}

std::vector<std::string> Properties(const View::Unit& unit, int stop_after = -1) {
  std::vector<std::string> out;
  struct Reader final : View::CompositeVisitor {
    ItemProcessor<const View::Property>* p;
    void VisitComposite(const View::CompositeValue& v) override { v.ForEach(*p); }
  } reader;
  auto p = MakeProcessor<const View::Property>([&](const View::Property& prop) {
    out.push_back(prop.GetName().ToString() + "=" + Describe(prop.GetUnit()));
    return static_cast<int>(out.size()) == stop_after;
  });
  reader.p = &p;
  unit.Accept(reader);
  return out;
}

// Find through the composite value of a unit: the found property's description, or "absent".
std::string FindIn(const View::Unit& unit, const NameRef& name, bool* called = nullptr) {
  std::string out = "absent";
  struct Reader final : View::CompositeVisitor {
    const NameRef* name;
    ItemProcessor<const View::Property>* p;
    bool found = false;
    void VisitComposite(const View::CompositeValue& v) override { found = v.Find(*name, *p); }
  } reader;
  bool was_called = false;
  auto p = MakeProcessor<const View::Property>([&](const View::Property& prop) {
    was_called = true;
    out = Describe(prop.GetUnit());
    return false;
  });
  reader.name = &name;
  reader.p = &p;
  unit.Accept(reader);
  if (called != nullptr) *called = was_called;
  return reader.found ? out : "absent";
}

using List = std::vector<std::string>;

TEST(ExcludeTraitUnit, HidesOneName) {
  UnitPtr plain = With(With(DW(1), "a", DW(1)), "c", DW(2));
  View::ExcludeTraitUnit none(*plain, "b");
  EXPECT_EQ(Traits(none.GetTraits()), (List{"a=1", "c=2"}));

  UnitPtr unit = With(With(With(With(With(DW(1), "b", DW(1)), "b", DW(2)), "b", DW(3)), "a", DW(9)), "c", DW(8));
  View::ExcludeTraitUnit hidden(*unit, "b");
  EXPECT_EQ(Traits(hidden.GetTraits()), (List{"a=9", "c=8"}));
  NameRef b("b"), c("c");
  EXPECT_TRUE(Traits(hidden.GetTraits(), &b).empty());
  EXPECT_EQ(Traits(hidden.GetTraits(), &c), (List{"c=8"}));
  EXPECT_EQ(Describe(hidden), "1");  // the value is the wrapped one

  View::ExcludeTraitUnit copy(hidden);  // copies refer to the same unit
  EXPECT_EQ(Traits(copy.GetTraits()), (List{"a=9", "c=8"}));
  View::SieveTraitsUnit kept(*unit, "b", false);
  EXPECT_EQ(Traits(kept.GetTraits()), (List{"b=1", "b=2", "b=3"}));
}

TEST(AddNilTraitUnit, MergesInOrderOnce) {
  // An equal Nil-valued trait already there stands for the added one.
  UnitPtr has_nil = With(DW(1), "AddOrUpdate", Nil());
  View::AddNilTraitUnit once(*has_nil, "AddOrUpdate");
  EXPECT_EQ(Traits(once.GetTraits()), (List{"AddOrUpdate=nil"}));

  // A String-valued trait of the name: both values, ordered by value (Nil before String).
  UnitPtr has_string = With(DW(1), "AddOrUpdate", Str(u"x"));
  View::AddNilTraitUnit both(*has_string, "AddOrUpdate");
  EXPECT_EQ(Traits(both.GetTraits()), (List{"AddOrUpdate=nil", "AddOrUpdate=x"}));
  NameRef name("AddOrUpdate");
  EXPECT_EQ(Traits(both.GetTraits(), &name), (List{"AddOrUpdate=nil", "AddOrUpdate=x"}));

  // Sorted by name: first, middle and last places; a stop before the place hides the added trait.
  UnitPtr unit = With(With(DW(1), "b", DW(1)), "d", DW(2));
  EXPECT_EQ(Traits(View::AddNilTraitUnit(*unit, "a").GetTraits()), (List{"a=nil", "b=1", "d=2"}));
  EXPECT_EQ(Traits(View::AddNilTraitUnit(*unit, "c").GetTraits()), (List{"b=1", "c=nil", "d=2"}));
  EXPECT_EQ(Traits(View::AddNilTraitUnit(*unit, "z").GetTraits()), (List{"b=1", "d=2", "z=nil"}));
  EXPECT_EQ(Traits(View::AddNilTraitUnit(*unit, "z").GetTraits(), nullptr, 1), (List{"b=1"}));
  EXPECT_EQ(Traits(View::AddNilTraitUnit(*unit, "c").GetTraits(), nullptr, 2), (List{"b=1", "c=nil"}));

  // ForEachNamed for another name yields exactly the wrapped traits of that name.
  NameRef b("b"), q("q");
  EXPECT_EQ(Traits(View::AddNilTraitUnit(*unit, "z").GetTraits(), &b), (List{"b=1"}));
  EXPECT_TRUE(Traits(View::AddNilTraitUnit(*unit, "z").GetTraits(), &q).empty());

  // The decorated unit reads like a unit with the trait (equality and order see it).
  UnitPtr marked = With(With(With(DW(1), "b", DW(1)), "d", DW(2)), "c", Nil());
  EXPECT_TRUE(Util::UnitsEqual(View::AddNilTraitUnit(*unit, "c"), *marked));
}

TEST(ReplaceTraitUnit, ReplacesAllValuesOfAName) {
  UnitPtr unit = With(With(With(DW(1), "PrimaryKey", DW(1)), "PrimaryKey", DW(2)), "x", DW(3));
  View::ReplaceTraitUnit foreign(*unit, "PrimaryKey", "ForeignKey");
  EXPECT_EQ(Traits(foreign.GetTraits()), (List{"ForeignKey=nil", "x=3"}));
  View::ReplaceTraitUnit collapsed(*unit, "PrimaryKey", "PrimaryKey");
  EXPECT_EQ(Traits(collapsed.GetTraits()), (List{"PrimaryKey=nil", "x=3"}));
}

TEST(PropertyReplacingUnitDecorator, ShowsTheReplacementAtItsPlace) {
  UnitPtr replacement = DW(7);
  UnitPtr empty = Comp({});
  View::PropertyReplacingUnitDecorator on_empty(*empty, "t", *replacement);
  EXPECT_EQ(Properties(on_empty), (List{"t=7"}));

  UnitPtr unit = With(Comp({{"a", DW(1)}, {"t", DW(2)}, {"z", DW(3)}}), "Is", Str(u"x"));
  View::PropertyReplacingUnitDecorator replaced(*unit, "t", *replacement);
  EXPECT_EQ(Properties(replaced), (List{"a=1", "t=7", "z=3"}));
  EXPECT_EQ(FindIn(replaced, "t"), "7");  // the old unit is never visible
  EXPECT_EQ(FindIn(replaced, "a"), "1");
  EXPECT_EQ(Traits(replaced.GetTraits()), (List{"Is=x"}));

  // Added where it sorts: first, between, last; stops are respected.
  UnitPtr ac = Comp({{"b", DW(1)}, {"d", DW(2)}});
  EXPECT_EQ(Properties(View::PropertyReplacingUnitDecorator(*ac, "a", *replacement)), (List{"a=7", "b=1", "d=2"}));
  EXPECT_EQ(Properties(View::PropertyReplacingUnitDecorator(*ac, "c", *replacement)), (List{"b=1", "c=7", "d=2"}));
  EXPECT_EQ(Properties(View::PropertyReplacingUnitDecorator(*ac, "e", *replacement)), (List{"b=1", "d=2", "e=7"}));
  EXPECT_EQ(Properties(View::PropertyReplacingUnitDecorator(*ac, "e", *replacement), 1), (List{"b=1"}));
  EXPECT_EQ(Properties(View::PropertyReplacingUnitDecorator(*ac, "a", *replacement), 1), (List{"a=7"}));
  EXPECT_TRUE(Util::UnitsEqual(View::PropertyReplacingUnitDecorator(*ac, "c", *replacement),
                               *Comp({{"b", DW(1)}, {"c", DW(7)}, {"d", DW(2)}})));

  UnitPtr array = Arr({});
  View::PropertyReplacingUnitDecorator on_array(*array, "t", *replacement);
  try {
    Util::GetValueTypeIndex(on_array);
    FAIL() << "an array cannot have a property replaced";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Au);
    EXPECT_NE(e.GetText().find(u"'composite'"), Common::WString::npos);
  }
}

TEST(PropertyRemovingUnitDecorator, HidesOneTopLevelProperty) {
  UnitPtr unit = Comp({{"a", DW(1)}, {"DmlTimeStamp", DW(2)}, {"z", Comp({{"DmlTimeStamp", DW(3)}})}});
  View::PropertyRemovingUnitDecorator removed(*unit, "DmlTimeStamp");
  EXPECT_EQ(Properties(removed), (List{"a=1", "z=?"}));
  bool called = true;
  EXPECT_EQ(FindIn(removed, "DmlTimeStamp", &called), "absent");
  EXPECT_FALSE(called);
  EXPECT_EQ(FindIn(removed, "a"), "1");
  EXPECT_TRUE(Util::UnitsEqual(removed, *Comp({{"a", DW(1)}, {"z", Comp({{"DmlTimeStamp", DW(3)}})}})));

  UnitPtr text = With(Str(u"s"), "t", DW(1));
  View::PropertyRemovingUnitDecorator transparent(*text, "DmlTimeStamp");
  EXPECT_TRUE(Util::UnitsEqual(transparent, *text));
  EXPECT_EQ(Describe(transparent), "s");
}

struct Counted : Common::NonCopyable {
  static std::atomic<int> alive;
  Counted() { ++alive; }
  ~Counted() override { --alive; }
};
std::atomic<int> Counted::alive{0};

std::atomic<int> created{0};
std::unique_ptr<Common::NonCopyable> MakeCounted() {
  ++created;
  return std::make_unique<Counted>();
}

// Lookups that hand out parts of a unit: views that pass an in-memory value on are read as usual;
// a view that makes its parts while it is read (a masking view) is refused, never left dangling.
TEST(HandedOutParts, NeedPartsThatOutliveTheRead) {
  UnitPtr unit = Comp({{"a", DW(1)}, {"b", Comp({{"x", DW(2)}})}, {"l", Arr({DW(3)})}});
  View::ExcludeTraitUnit passing(*unit, "t");
  ASSERT_NE(Util::FindProperty(passing, "a"), nullptr);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetProperty(passing, "a").GetUnit()), 1u);
  EXPECT_TRUE(View::UnitLocator(passing).Child("b").Child("x").IsFound());

  UnitPtr mask = Comp({{"a", Nil()}, {"b", Comp({{"x", Nil()}})}, {"l", Nil()}});
  View::MaskingUnit masked(*unit, *mask);
  const std::function<void()> lookups[] = {
      [&] { Util::FindProperty(masked, "a"); },
      [&] { Util::GetProperty(masked, "a"); },
      [&] { Util::FindMapElement(&masked, "b"); },
      [&] { View::UnitLocator(masked).Child("b"); },
      [&] { Util::GetCompositeValue(masked); },
      [&] { Util::FindCompositeValue(masked); },
  };
  for (const auto& lookup : lookups) {
    try {
      lookup();
      ADD_FAILURE() << "handed out";
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
    }
  }
  // Reading inside the visit works on every view.
  EXPECT_TRUE(Util::PropertyHasTrait(Util::GetCompositeValue(*With(Comp({{"a", With(DW(1), "t", Nil())}}), "u", Nil())),
                                     "a", "t"));
  EXPECT_TRUE(Util::WithComposite(masked, [&](const View::CompositeValue& value) {
    EXPECT_TRUE(Util::CompositeHasProperty(value, "a"));
    EXPECT_FALSE(Util::PropertyHasTrait(value, "a", "t"));
  }));
}

TEST(StaticInstance, RacingThreadsGetTheOnePublishedObject) {
  for (int round = 0; round < 20; ++round) {
    created = 0;
    {
      Util::StaticInstance instance(&MakeCounted);
      std::vector<Common::NonCopyable*> seen(8);
      std::vector<std::thread> threads;
      std::atomic<bool> go{false};
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
          while (!go) std::this_thread::yield();
          seen[i] = instance.Get();
        });
      }
      go = true;
      for (std::thread& t : threads) t.join();
      for (Common::NonCopyable* p : seen) EXPECT_EQ(p, seen[0]);
      EXPECT_EQ(instance.Get(), seen[0]);
      EXPECT_EQ(Counted::alive.load(), 1);  // every loser deleted its own
    }
    EXPECT_EQ(Counted::alive.load(), 0);  // the published one goes with the holder
  }
}

int failures_left = 0;
std::unique_ptr<Common::NonCopyable> FailingThenCounted() {
  if (failures_left > 0) {
    --failures_left;
    throw Common::Error::Create(1, 0xFA0001);
  }
  return std::make_unique<Counted>();
}

TEST(StaticInstance, CreatorFailureLeavesItEmpty) {
  failures_left = 1;
  Util::StaticInstance instance(&FailingThenCounted);
  EXPECT_THROW(instance.Get(), Common::Error);
  EXPECT_NE(instance.Get(), nullptr);
}

}  // namespace
}  // namespace Por
