#include "por/match/registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "por/match/discrete_registry.h"
#include "por/match/registries.h"
#include "por/module_error.h"
#include "por/unit_fixtures.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_compare.h"

namespace Por {
namespace Match {
namespace {

using namespace Por::Testing;

const Flat::HeadPredicate& Root() { return Flat::HeadPredicate::Instance(); }

std::unique_ptr<Registry> Store(const char16_t* configuration) {
  return CreateRootRegistry(CreateRegistryFactory(configuration));
}

bool Matches(const Registry& registry, const View::Unit& pattern) { return registry.Matches(PlainConstraint(pattern)); }

UnitPtr Typed(const char16_t* type, UnitPtr unit) { return With(std::move(unit), "Is", Str(type)); }

void ExpectSaved(const View::Unit& expected, const View::Unit& saved) {
  EXPECT_TRUE(Util::UnitsEqual(expected, saved));
}

TEST(RegistryTest, FreshRoot) {
  auto registry = Store(u"");
  EXPECT_TRUE(Matches(*registry, *Comp({{"a", DW(1)}})));
  EXPECT_FALSE(Matches(*registry, *Typed(u"A", Comp({}))));
  ExpectSaved(*Typed(u"Registry", Comp({{"IsTraits", Arr({})}})), *registry->Save(F()));
}

TEST(RegistryTest, DiscreteProperty) {
  auto registry = Store(u"Discrete(.State)");
  UnitPtr unit = Typed(u"A", Comp({{"State", DW(5)}, {"Other", DW(1)}}));
  EXPECT_TRUE(registry->AddPattern(Root(), *unit));
  EXPECT_FALSE(registry->AddPattern(Root(), *unit));
  EXPECT_FALSE(registry->AddPattern(Root(), *Comp({{"Other", DW(2)}})));

  EXPECT_TRUE(Matches(*registry, *Typed(u"A", Comp({}))));
  EXPECT_FALSE(Matches(*registry, *Typed(u"B", Comp({}))));
  EXPECT_TRUE(Matches(*registry, *Comp({{"State", DW(5)}})));
  EXPECT_FALSE(Matches(*registry, *Comp({{"State", DW(6)}})));
  EXPECT_TRUE(Matches(*registry, *Comp({{"State", With(DW(0), "ValueIn", Arr({DW(6), DW(5)}))}})));
  EXPECT_FALSE(Matches(*registry, *Comp({{"State", With(DW(0), "ValueIn", Arr({DW(6), DW(7)}))}})));
  EXPECT_FALSE(
      Matches(*registry, *Comp({{"State", With(With(DW(0), "EqualValue", DW(5)), "ValueIn", Arr({DW(6)}))}})));
  EXPECT_TRUE(Matches(*registry, *Comp({{"State", Str(u"other kinds pass")}})));
  EXPECT_TRUE(Matches(*registry, *Comp({{"Other", DW(99)}, {"Missing", DW(1)}})));
  EXPECT_TRUE(Matches(*registry, *Comp({})));
  try {
    Matches(*registry, *Comp({{"State", With(DW(0), "Greater", DW(3))}}));
    ADD_FAILURE();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xFA0001u);
    EXPECT_EQ(e.GetText(), u"Unimplemented ValueConstraintDefenition for \"Greater\"");
  }
  EXPECT_THROW(registry->AddPattern(Root(), *With(Comp({}), "Is", DW(1))), Common::Error);
}

TEST(RegistryTest, PropertyThatHeldNothingTestableMatches) {
  auto registry = Store(u"Discrete(.State)");
  EXPECT_TRUE(registry->AddPattern(Root(), *Comp({{"State", Nil()}})));
  registry->AddPattern(Root(), *Comp({{"State", Arr({DW(5)})}}));
  registry->AddPattern(Root(), *Comp({{"State", Comp({{"x", DW(5)}})}}));
  EXPECT_TRUE(Matches(*registry, *Comp({{"State", DW(5)}})));
  EXPECT_TRUE(Matches(*registry, *Comp({{"State", With(DW(0), "ValueIn", Arr({DW(1)}))}})));
  ExpectSaved(*Typed(u"Registry", Comp({{"IsTraits", Arr({})}, {"State", Comp({})}})), *registry->Save(F()));
}

TEST(RegistryTest, NamesHoldingEscapeSequencesAreRecorded) {
  auto registry = Store(u"Discrete(.State)");
  UnitPtr unit = Typed(u"A", Comp({{"State", DW(5)}, {"x&dot;y", DW(1)}, {"n", Comp({{"&roof;", DW(2)}})}}));
  EXPECT_TRUE(registry->AddPattern(Root(), *unit));
  EXPECT_TRUE(Matches(*registry, *Typed(u"A", Comp({{"State", DW(5)}}))));
  EXPECT_FALSE(Matches(*registry, *Comp({{"State", DW(6)}})));
  auto loaded = Store(u"Discrete(.State)");
  loaded->Load(Root(), *registry->Save(F()));
  EXPECT_TRUE(Matches(*loaded, *Comp({{"State", DW(5)}})));
}

TEST(RegistryTest, ContinuousProperty) {
  auto registry = Store(u"Continuous(.Size)");
  EXPECT_TRUE(registry->AddPattern(Root(), *Comp({{"Size", DW(5)}})));
  EXPECT_FALSE(registry->AddPattern(Root(), *Comp({{"Size", DW(6)}})));
  EXPECT_TRUE(Matches(*registry, *Comp({{"Size", With(DW(0), "Greater", DW(100))}})));
  EXPECT_TRUE(Matches(*registry, *Comp({{"Size", Str(u"x")}})));
  ExpectSaved(*Typed(u"Registry", Comp({{"IsTraits", Arr({})}, {"Size", Comp({})}})), *registry->Save(F()));
}

TEST(RegistryTest, SavedFormAndLoad) {
  const char16_t* configuration = u"Discrete(.State).Composite(.Result)";
  auto registry = Store(configuration);
  registry->AddPattern(Root(), *Typed(u"A", Comp({{"State", DW(5)}, {"Result", Typed(u"C", Comp({}))}})));
  registry->AddPattern(Root(), *Typed(u"B", Comp({{"State", DW(2)}})));
  UnitPtr saved = registry->Save(F());
  ExpectSaved(*Typed(u"Registry", Comp({{"IsTraits", Arr({Str(u"A"), Str(u"B")})},
                                        {"Result", Comp({{"IsTraits", Arr({Str(u"C")})}})},
                                        {"State", Comp({{"dword", Arr({DW(2), DW(5)})}})}})),
              *saved);

  auto loaded = Store(configuration);
  loaded->Load(Root(), *saved);
  ExpectSaved(*saved, *loaded->Save(F()));
  EXPECT_TRUE(Matches(*loaded, *Comp({{"Result", Typed(u"C", Comp({}))}})));
  EXPECT_FALSE(Matches(*loaded, *Comp({{"Result", Typed(u"D", Comp({}))}})));
  EXPECT_FALSE(Matches(*loaded, *Comp({{"State", DW(3)}})));

  // A configuration without State ignores its records; an existing child stays as it was.
  auto narrower = Store(u"Composite(.Result)");
  narrower->Load(Root(), *saved);
  EXPECT_TRUE(Matches(*narrower, *Comp({{"State", DW(3)}})));
  auto again = Store(configuration);
  again->AddPattern(Root(), *Comp({{"State", DW(9)}}));
  again->Load(Root(), *saved);
  EXPECT_TRUE(Matches(*again, *Comp({{"State", DW(9)}})));
  EXPECT_FALSE(Matches(*again, *Comp({{"State", DW(5)}})));
  EXPECT_TRUE(Matches(*again, *Typed(u"A", Comp({}))));
}

TEST(DiscreteRegistryTest, ValuesAndSavedForms) {
  MultiValueRegistry multi;
  EXPECT_TRUE(multi.AddPattern(Root(), *DW(5)));
  EXPECT_TRUE(multi.AddPattern(Root(), *DW(2)));
  EXPECT_FALSE(multi.AddPattern(Root(), *DW(5)));
  EXPECT_TRUE(multi.AddPattern(Root(), *Str(u"x")));
  EXPECT_FALSE(multi.AddPattern(Root(), *Nil()));
  ExpectSaved(*Comp({{"dword", Arr({DW(2), DW(5)})}, {"string", Arr({Str(u"x")})}}), *multi.Save(F()));

  auto boolean = CreateDiscreteValueRegistry(Type::kBoolean);
  boolean->AddPattern(Root(), *Bool(true));
  ExpectSaved(*Arr({Bool(true)}), *boolean->Save(F()));

  // Two errors of one code are one element; blobs order byte by byte, a prefix first.
  auto errors = CreateDiscreteValueRegistry(Type::kError);
  EXPECT_TRUE(errors->AddPattern(Root(), *Err(0xFA0001, "one")));
  EXPECT_FALSE(errors->AddPattern(Root(), *Err(0xFA0001, "two")));
  EXPECT_TRUE(errors->Matches(PlainConstraint(*Err(0xFA0002))));
  auto blobs = CreateDiscreteValueRegistry(Type::kBlob);
  blobs->AddPattern(Root(), *Bytes({2}));
  blobs->AddPattern(Root(), *Bytes({1, 0}));
  blobs->AddPattern(Root(), *Bytes({1}));
  ExpectSaved(*Arr({Bytes({1}), Bytes({1, 0}), Bytes({2})}), *blobs->Save(F()));
  // Doubles order totally, so a NaN can be recorded and asked.
  auto doubles = CreateDiscreteValueRegistry(Type::kDouble);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  doubles->AddPattern(Root(), *Dbl(nan));
  doubles->AddPattern(Root(), *Dbl(1));
  EXPECT_FALSE(doubles->AddPattern(Root(), *Dbl(-nan)));
  EXPECT_TRUE(doubles->Matches(PlainConstraint(*Dbl(nan))));
  EXPECT_FALSE(doubles->Matches(PlainConstraint(*Dbl(2))));
}

TEST(DiscreteRegistryTest, Loading) {
  MultiValueRegistry multi;
  multi.Load(Root(), *Comp({{"dword", DW(7)}, {"composite", Arr({DW(1)})}, {"string", Comp({})}, {"x", DW(1)}}));
  ExpectSaved(*Comp({{"dword", Arr({DW(7)})}}), *multi.Save(F()));
  try {
    multi.Load(Root(), *Comp({{"sdword", Nil()}}));
    ADD_FAILURE();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Au);
    EXPECT_EQ(e.GetText(),
              u"POR: There is a mismatch in object internal structure. Expected object type is 'sdword', actual "
              u"object type is 'nil'.");
  }
  // Values read before a bad one stay.
  auto dwords = CreateDiscreteValueRegistry(Type::kDWord);
  EXPECT_THROW(dwords->Load(Root(), *Arr({DW(1), Comp({{"n", DW(2)}}), Str(u"x"), DW(3)})), Common::Error);
  ExpectSaved(*Arr({DW(1), DW(2)}), *dwords->Save(F()));
}

class Random {
 public:
  explicit Random(uint32_t seed) : rng_(seed) {}
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Objects of the shapes a store holds: typed, with configured and unconfigured properties.
  UnitPtr Object() {
    UnitPtr unit = Comp({});
    if (Pick(4) != 0) Trait(*unit, "Is", Str(Pick(2) ? u"A" : u"B"));
    if (Pick(5) != 0) Set(*unit, "a", Value());
    if (Pick(3) != 0) Set(*unit, "b", Value());
    if (Pick(3) != 0) Set(*unit, "c", DW(Pick(100)));
    if (Pick(3) != 0) {
      UnitPtr d = Comp({});
      if (Pick(2)) Trait(*d, "Is", Str(Pick(2) ? u"C" : u"D"));
      if (Pick(2)) Set(*d, "x", Value());
      Set(*unit, "d", std::move(d));
    }
    if (Pick(2) != 0) Set(*unit, "e", Value());
    return unit;
  }

  UnitPtr Pattern() {
    UnitPtr pattern = Comp({});
    if (Pick(4) == 0) Trait(*pattern, "Is", Str(Pick(3) ? u"A" : u"Z"));
    if (Pick(2)) Set(*pattern, "a", ValuePattern());
    if (Pick(3) == 0) Set(*pattern, "b", ValuePattern());
    if (Pick(3) == 0) Set(*pattern, "c", With(DW(0), Pick(2) ? "Greater" : "Less", DW(Pick(100))));
    if (Pick(3) == 0) {
      UnitPtr d = Comp({});
      if (Pick(2)) Trait(*d, "Is", Str(Pick(2) ? u"C" : u"Z"));
      if (Pick(2)) Set(*d, "x", ValuePattern());
      Set(*pattern, "d", std::move(d));
    }
    if (Pick(4) == 0) Set(*pattern, "e", ValuePattern());
    return pattern;
  }

 private:
  UnitPtr Value() {
    switch (Pick(6)) {
      case 0: return Nil();
      case 1: return Str(Pick(2) ? u"s" : u"t");
      case 2: return Arr({DW(Pick(5))});
      default: return DW(Pick(6));
    }
  }

  UnitPtr ValuePattern() {
    switch (Pick(5)) {
      case 4: return Nil();  // matches any value
      case 0: return DW(Pick(6));
      case 1: return With(DW(0), "EqualValue", DW(Pick(6)));
      case 2: return With(DW(0), "ValueIn", Arr({DW(Pick(6)), DW(Pick(6))}));
      default: return Str(Pick(2) ? u"s" : u"u");
    }
  }

  std::mt19937 rng_;
};

TEST(RegistryTest, NeverRulesOutAMatchingUnitAndSurvivesSaving) {
  const char16_t* configuration = u"Discrete(.a).Discrete(.b).Continuous(.c).Composite(.d).Discrete(.d.x)";
  Random random(77);
  int matched = 0;
  for (int round = 0; round < 20; ++round) {
    auto registry = Store(configuration);
    std::vector<UnitPtr> objects;
    for (int i = random.Pick(6); i > 0; --i) {
      objects.push_back(random.Object());
      registry->AddPattern(Root(), *objects.back());
    }
    auto loaded = Store(configuration);
    loaded->Load(Root(), *registry->Save(F()));
    int ruled_out = 0;
    for (int q = 0; q < 100; ++q) {
      UnitPtr pattern = random.Pattern();
      bool any = false;
      for (const UnitPtr& object : objects) any = any || Util::MatchesPattern(*object, *pattern);
      const bool answer = Matches(*registry, *pattern);
      if (any) {
        ++matched;
        EXPECT_TRUE(answer) << "round " << round << ", query " << q;
      }
      EXPECT_EQ(Matches(*loaded, *pattern), answer) << "round " << round << ", query " << q;
      ruled_out += answer ? 0 : 1;
    }
    EXPECT_GT(ruled_out, 0);  // the registry does rule queries out
  }
  EXPECT_GT(matched, 200);  // and the patterns do match stored objects
}

}  // namespace
}  // namespace Match
}  // namespace Por
