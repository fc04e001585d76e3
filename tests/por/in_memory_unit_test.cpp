// In-memory units and the factory: trait sets, composites, arrays, ownership and the Error copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "por/factory_ref.h"
#include "por/in_memory_unit.h"
#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/value_type_index.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

// "name=value" of each trait in order, values as DWords.
std::vector<std::string> TraitTexts(const View::Unit& unit) {
  std::vector<std::string> out;
  for (auto& [name, value] : TraitList(unit)) {
    out.push_back(name + "=" + std::to_string(Util::GetUnitValue<uint32_t>(*value)));
  }
  return out;
}

std::unique_ptr<View::Trait> MakeTrait(const char* name, uint32_t value) {
  return F().CreateTrait(NameRef(std::string(name)), DW(value));
}

TEST(TraitsHolder, SortedByNameThenValueWithoutDuplicates) {
  UnitPtr unit = Nil();
  Construction::Traits& traits = unit->GetTraits();
  traits.Add(MakeTrait("Is", 2));
  traits.Add(MakeTrait("Is", 2));
  EXPECT_EQ(TraitTexts(*unit), (std::vector<std::string>{"Is=2"}));
  traits.Add(MakeTrait("Is", 1));
  EXPECT_EQ(TraitTexts(*unit), (std::vector<std::string>{"Is=1", "Is=2"}));

  UnitPtr other = Nil();
  other->GetTraits().Add(MakeTrait("b", 0));
  other->GetTraits().Add(MakeTrait("a", 2));
  other->GetTraits().Add(MakeTrait("a", 1));
  EXPECT_EQ(TraitTexts(*other), (std::vector<std::string>{"a=1", "a=2", "b=0"}));

  std::vector<uint32_t> named;
  auto collect = MakeProcessor<const View::Trait>([&](const View::Trait& t) {
    named.push_back(Util::GetUnitValue<uint32_t>(t.GetValue()));
    return false;
  });
  other->GetTraits().ForEachNamed(NameRef("a"), collect);
  EXPECT_EQ(named, (std::vector<uint32_t>{1, 2}));

  EXPECT_EQ(other->GetTraits().Remove(NameRef("absent")), 0u);
  EXPECT_EQ(other->GetTraits().Remove(NameRef("a")), 2u);
  EXPECT_EQ(TraitTexts(*other), (std::vector<std::string>{"b=0"}));
}

TEST(TraitsHolder, AnyInsertionOrderGivesTheOrderedSet) {
  // Runs of one name hundreds long, filled in order, in reverse and shuffled, with repeats.
  std::vector<std::pair<std::string, uint32_t>> traits;
  for (uint32_t v = 0; v < 300; ++v) traits.push_back({v % 3 == 0 ? "a" : "t", v / 2});
  std::vector<std::string> expected;
  for (const auto& t : traits) expected.push_back(t.first + "=" + std::to_string(t.second));
  std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
    const size_t px = x.find('='), py = y.find('=');
    if (x.substr(0, px) != y.substr(0, py)) return x.substr(0, px) < y.substr(0, py);
    return std::stoul(x.substr(px + 1)) < std::stoul(y.substr(py + 1));
  });
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::mt19937 rng(5);
  for (int order = 0; order < 4; ++order) {
    if (order == 1) std::reverse(traits.begin(), traits.end());
    if (order >= 2) std::shuffle(traits.begin(), traits.end(), rng);
    UnitPtr unit = Nil();
    for (const auto& t : traits) unit->GetTraits().Add(MakeTrait(t.first.c_str(), t.second));
    EXPECT_EQ(TraitTexts(*unit), expected) << order;
    const size_t t_count = std::count_if(expected.begin(), expected.end(), [](const std::string& e) { return e[0] == 't'; });
    EXPECT_EQ(unit->GetTraits().Remove(NameRef("t")), t_count);
  }
}

TEST(TraitsHolder, DuplicatesAreJudgedByTheWholeValueUnit) {
  // Same name, values equal but for their own traits: two traits.
  UnitPtr unit = Nil();
  Trait(*unit, "t", DW(1));
  Trait(*unit, "t", With(DW(1), "inner", Nil()));
  EXPECT_EQ(TraitList(*unit).size(), 2u);
  // Values of different types with the same number: two traits, ordered by type.
  Trait(*unit, "u", QW(1));
  Trait(*unit, "u", DW(1));
  auto list = TraitList(*unit);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(Util::GetValueTypeIndex(*list[2].second), Type::kDWord);
  EXPECT_EQ(Util::GetValueTypeIndex(*list[3].second), Type::kQWord);
}

TEST(TraitsHolder, NullsAreRejected) {
  UnitPtr unit = Nil();
  EXPECT_THROW(unit->GetTraits().Add(nullptr), ModuleError);
  try {
    F().CreateTrait(NameRef("t"), nullptr);
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Bu);
  }
  EXPECT_THROW(F().CreateProperty(NameRef("p"), nullptr), ModuleError);
}

TEST(CompositeValueHolder, SetReplacesAndRemoveIsSilent) {
  UnitPtr composite = Comp({{"x", DW(1)}, {"b", DW(2)}});
  Set(*composite, NameRef("x"), DW(3));
  auto& value = CompositeOf(*composite);
  std::vector<std::string> seen;
  auto each = MakeProcessor<const View::Property>([&](const View::Property& p) {
    seen.push_back(p.GetName().ToString() + "=" + std::to_string(Util::GetUnitValue<uint32_t>(p.GetUnit())));
    return false;
  });
  const View::CompositeValue& view = value;
  view.ForEach(each);
  EXPECT_EQ(seen, (std::vector<std::string>{"b=2", "x=3"}));

  bool called = false;
  auto mark = MakeProcessor<const View::Property>([&](const View::Property&) { return called = true; });
  EXPECT_FALSE(view.Find(NameRef("absent"), mark));
  EXPECT_FALSE(called);
  EXPECT_TRUE(view.Find(NameRef("b"), mark));
  EXPECT_TRUE(called);

  value.Remove(NameRef("absent"));
  value.Remove(NameRef("b"));
  EXPECT_FALSE(view.Find(NameRef("b"), mark));
  EXPECT_THROW(value.Set(nullptr), ModuleError);
}

TEST(CompositeValueHolder, SetSortedMergesInOnePass) {
  UnitPtr composite = Comp({{"b", DW(1)}, {"d", DW(2)}, {"f", DW(3)}});
  auto& holder = dynamic_cast<CompositeValueHolder&>(CompositeOf(*composite));
  std::vector<std::unique_ptr<Construction::Property>> added;
  for (auto [name, value] : std::vector<std::pair<const char*, uint32_t>>{{"a", 10}, {"b", 11}, {"c", 12}, {"g", 13}}) {
    added.push_back(F().CreateProperty(NameRef(std::string(name)), DW(value)));
  }
  holder.SetSorted(added);
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(Util::UnitsEqual(
      *composite, *Comp({{"a", DW(10)}, {"b", DW(11)}, {"c", DW(12)}, {"d", DW(2)}, {"f", DW(3)}, {"g", DW(13)}})));
  holder.SetSorted(added);  // nothing to add
  EXPECT_EQ(holder.Properties().size(), 6u);
}

// Trees built in code may nest far deeper than units from outside; destroying one must not
// recurse once per level (200,000 levels overflowed the stack).
TEST(Destruction, DeepTreesDoNotRecursePerLevel) {
  for (int shape = 0; shape < 3; ++shape) {
    UnitPtr unit = Nil();
    for (int i = 0; i < 200000; ++i) {
      if (shape == 0) unit = Comp({{"p", std::move(unit)}});
      if (shape == 1) unit = Arr({std::move(unit)});
      if (shape == 2) unit = With(Nil(), "t", std::move(unit));
    }
    UnitPtr sibling = Comp({{"a", std::move(unit)}, {"b", DW(1)}});
    CompositeOf(*sibling).Remove("a");  // a deep part removed on its own
    EXPECT_EQ(dynamic_cast<CompositeValueHolder&>(CompositeOf(*sibling)).Properties().size(), 1u);
  }
  UnitPtr chain = Nil();
  for (int i = 0; i < 200000; ++i) chain = Arr({std::move(chain), DW(static_cast<uint32_t>(i))});
  chain.reset();  // and a whole one
}

TEST(ArrayValueHolder, IndexLimits) {
  UnitPtr array = Arr({});
  auto& value = ArrayOf(*array);
  auto expect_out_of_range = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetCode(), 0xFA000Fu);
      EXPECT_EQ(e.GetText(), u"POR: Out of range.");
    }
  };
  expect_out_of_range([&] { value.Insert(0, DW(1)); });
  auto ignore = MakeProcessor<const View::Unit>([](const View::Unit&) { return false; });
  const View::ArrayValue& view = value;
  expect_out_of_range([&] { view.Front(ignore); });
  expect_out_of_range([&] { view.Back(ignore); });
  value.PopBack();
  value.PopFront();
  EXPECT_TRUE(value.IsEmpty());

  value.PushBack(DW(2));
  value.PushFront(DW(0));
  value.Insert(1, DW(1));
  value.PushBack(DW(3));
  expect_out_of_range([&] { view.At(4, ignore); });
  expect_out_of_range([&] { value.RemoveAt(4); });
  EXPECT_THROW(value.PushBack(std::unique_ptr<Construction::Unit>()), ModuleError);

  auto texts = [&] {
    std::vector<uint32_t> out;
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& u) {
      out.push_back(Util::GetUnitValue<uint32_t>(u));
      return false;
    });
    view.ForEach(each);
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<uint32_t>{0, 1, 2, 3}));
  value.RemoveAt(1);
  value.PopFront();
  value.PopBack();
  EXPECT_EQ(texts(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(view.GetSize(), 1u);
  value.Clear();
  EXPECT_TRUE(view.IsEmpty());
}

TEST(ArrayValueHolder, ModificationInsertionsStoreCopies) {
  UnitPtr array = Arr({DW(9)});
  Modification::ArrayValue& value = ArrayOf(*array);
  // Handed through the Modification level: the element is a copy of the source.
  UnitPtr source = Comp({{"a", DW(1)}});
  Construction::Unit* source_address = source.get();
  std::unique_ptr<Modification::Unit> handed(source.release());
  value.PushBack(std::move(handed));
  const View::Unit* stored = nullptr;
  auto back = MakeProcessor<const View::Unit>([&](const View::Unit& u) {
    stored = &u;
    return true;
  });
  static_cast<const View::ArrayValue&>(value).Back(back);
  EXPECT_NE(stored, source_address);
  EXPECT_TRUE(Util::UnitsEqual(*stored, *Comp({{"a", DW(1)}})));
}

TEST(Factory, ErrorUnitsHoldAnIndependentChain) {
  Common::Error cause = Common::Error::CreateWithAnsiText(0x11, 0xFA0001, "cause");
  Common::Error error = Common::Error::CreateWithAnsiText(0x22, 0xFA000A, "top");
  error.SetCause(cause);
  UnitPtr unit = F().CreateError(error);
  const Common::Error& held = Util::GetUnitValue<Common::Error>(*unit);
  EXPECT_NE(held.Record(), error.Record());
  EXPECT_EQ(Common::Error::ToText(held), Common::Error::ToText(error));
  EXPECT_EQ(held.GetCause().GetCode(), 0xFA0001u);

  UnitPtr empty = F().CreateError(Common::Error());
  EXPECT_TRUE(Util::GetUnitValue<Common::Error>(*empty).IsEmpty());
}

TEST(Factory, InstanceAndHelpers) {
  EXPECT_EQ(Construction::InMemoryUnitFactory::Instance(), Construction::InMemoryUnitFactory::Instance());
  std::unique_ptr<Construction::UnitFactory> own = Construction::CreateInMemoryUnitFactory();
  std::unique_ptr<Construction::Unit> out = own->CreateNil();
  Construction::FactoryRef::MakeSDWord(*own, -4, out);
  EXPECT_EQ(Util::GetUnitValue<int32_t>(*out), -4);
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(*Construction::FactoryRef::MakeStringUnit(*own, u"s")), u"s");
  EXPECT_TRUE(Util::GetUnitValue<bool>(*Construction::FactoryRef::MakeBooleanUnit(*own, true)));
}

}  // namespace
}  // namespace Por
