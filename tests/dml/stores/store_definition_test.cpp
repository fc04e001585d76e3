// Store definition texts, the byte reader of their patterns, and the patterns and registries a
// definition makes.
#include "dml/stores/store_definition.h"

#include <gtest/gtest.h>

#include "dml/support/dml_fixtures.h"
#include "common/value_text.h"
#include "por/match/constraint.h"
#include "por/module_error.h"
#include "por/util/unit_compare.h"

namespace {

using namespace Por::Testing;

const Common::WString kPresetPattern =
    u"Composite().Trait('Is').String('Tol::History::Plain::Activity').End().Property('State').DWord(5).End().End()";

UnitPtr Activity(uint32_t state, UnitPtr result = nullptr) {
  UnitPtr activity = With(Comp({{"State", DW(state)}}), "Is", Str(u"Tol::History::Plain::Activity"));
  if (result != nullptr) Set(*activity, "Result", std::move(result));
  return activity;
}

struct DefinitionCase {
  Common::WString text;
  std::string name;
  Common::WString pattern;
  Common::WString registry;
};

TEST(StoreDefinition, ParsesNamesPatternsAndTheSplitHistoryPreset) {
  const DefinitionCase cases[] = {
      {u"StoreName=A&StoreName=B", "A", u"", u""},
      {u"StoreName=B&StoreName=A", "A", u"", u""},  // the piece sorting first wins
      {u"StorePattern=x=y", "", u"x=y", u""},       // only the first "=" separates
      {u"StoreName=S&StoreRegistryConfiguration=Discrete(.n)&Other=1&&", "S", u"", u"Discrete(.n)"},
      {u"Feature=SplitHistory&StoreName=Other", "History", kPresetPattern, u"Discrete(.State).Composite(.Result)"},
      {u"Feature=splithistory&StoreName=Other", "Other", u"", u""},  // features are case-sensitive
      {u"Feature=&StoreName=Other", "Other", u"", u""},
      {u"StoreName=H\u00e9", "H\xe9", u"", u""},
      {u"StoreName=\u0141\u0142", "\x41\x42", u"", u""},  // the low bytes
      {u"StoreName=A\u0100B", "A", u"", u""},            // a zero low byte ends the name
      {u"", "", u"", u""},
  };
  for (const DefinitionCase& c : cases) {
    const Dml::StoreDefinition definition = Dml::ParseStoreDefinition(c.text);
    EXPECT_EQ(definition.GetName(), c.name) << Common::WStringToNarrow(c.text);
    EXPECT_EQ(definition.GetPatternText(), c.pattern) << Common::WStringToNarrow(c.text);
    EXPECT_EQ(definition.GetRegistryConfiguration(), c.registry) << Common::WStringToNarrow(c.text);
  }
}

TEST(StoreDefinition, SplitsDistinctSortedPieces) {
  EXPECT_EQ(Dml::SplitDistinct(u"b&a&b", u"&"), (std::set<Common::WString>{u"a", u"b"}));
  const Dml::DefinitionParameters flag = Dml::ParseDefinitionParameters(u"Flag&a=1&a=1");
  EXPECT_EQ(flag, (Dml::DefinitionParameters{{u"Flag", u""}, {u"a", u"1"}}));
  EXPECT_EQ(Dml::SplitParameter(u"=v"), (std::pair<Common::WString, Common::WString>(u"", u"v")));
  // Empty pieces give an empty name, which no lookup uses.
  EXPECT_EQ(Dml::ParseDefinitionParameters(u"&a=1&").count(u""), 1u);
}

TEST(InMemoryDataReader, KeepsTheLowBytesUpToTheFirstZero) {
  struct ReaderCase {
    Common::WString text;
    std::string bytes;
  };
  const ReaderCase cases[] = {
      {u"", ""},
      {u"seventeen chars!!", "seventeen chars!!"},
      {u"caf\u00e9", "caf\xe9"},
      {u"AB\u0100CD", "AB"},
      {Common::WString(u"AB\0CD", 5), "AB"},
      {u"\u3000X", ""},
  };
  for (const ReaderCase& c : cases) {
    Dml::InMemoryDataReader reader(c.text);
    std::vector<char> bytes{'x'};
    reader.Read(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
  }
}

TEST(StoreDefinition, BuildsANewPatternUnitOnEachCall) {
  const Dml::StoreDefinition history = Dml::ParseStoreDefinition(u"Feature=SplitHistory");
  Dml::ObjectPtr first = history.GetPattern(F());
  Dml::ObjectPtr second = history.GetPattern(F());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(Por::Util::UnitsEqual(*first, *Activity(5)));
  EXPECT_TRUE(Por::Util::UnitsEqual(*first, *second));

  // An empty text makes no unit: every object is admitted.
  EXPECT_EQ(Dml::ParseStoreDefinition(u"StoreName=X").GetPattern(F()), nullptr);

  // Characters up to U+00FF come back as they were.
  const Common::WString accented_text = u"Composite().Property('s').String('caf\u00e9').End().End()";
  Dml::ObjectPtr accented = Dml::StoreDefinition("X", accented_text, u"").GetPattern(F());
  ASSERT_NE(accented, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*accented, *Comp({{"s", Str(u"caf\u00e9")}})));

  // U+0100 ends the text, here inside the String: the text is cut short and refused.
  const Common::WString cut_text = u"Composite().Property('s').String('a\u0100b').End().End()";
  EXPECT_THROW(Dml::StoreDefinition("X", cut_text, u"").GetPattern(F()), Common::Error);
}

// Whether the registry lets a read of the pattern through.
bool Matches(const Por::Match::Registry& registry, const Por::View::Unit& pattern) {
  return registry.Matches(Por::Match::PlainConstraint(pattern));
}

TEST(StoreDefinition, CreatesEmptyRegistriesOfItsConfiguration) {
  const Dml::StoreDefinition history = Dml::ParseStoreDefinition(u"Feature=SplitHistory");
  std::shared_ptr<Por::Match::Registry> registry = history.CreateRegistry();
  ASSERT_NE(registry, nullptr);
  EXPECT_FALSE(Matches(*registry, *Activity(5)));  // nothing recorded yet
  EXPECT_TRUE(registry->AddPattern(Por::Flat::HeadPredicate::Instance(), *Activity(5)));
  EXPECT_TRUE(Matches(*registry, *Activity(5)));
  EXPECT_FALSE(Matches(*registry, *Activity(6)));

  std::shared_ptr<Por::Match::Registry> fresh = history.CreateRegistry();
  EXPECT_NE(fresh, registry);
  EXPECT_FALSE(Matches(*fresh, *Activity(5)));

  try {
    Dml::StoreDefinition("X", u"", u"Discrete(State)").CreateRegistry();
    ADD_FAILURE() << "a malformed configuration was taken";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Por::ErrorCode::kGeneral);
  }
}

}  // namespace
