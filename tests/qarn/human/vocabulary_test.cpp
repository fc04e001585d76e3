#include <gtest/gtest.h>

#include "dml/support/dml_fixtures.h"
#include "qarn/human/path_text.h"
#include "qarn/human/patterns.h"
#include "qarn/human/settings.h"
#include "por/util/copy_unit.h"
#include "qarn/qlm/scripted_hierarchy.h"
#include "qarn/qlm/unit_forms.h"

namespace {

using namespace QarnTest;
using namespace Por::Testing;
using Qarn::Human::BasicFactory;

std::vector<std::string> Split(const Common::WString& text) {
  std::vector<std::string> elements;
  for (const Common::WString& element : Qarn::Human::SplitPathText(text)) elements.push_back(Utf8(element));
  return elements;
}

TEST(PathText, SplitAndJoin) {
  const std::pair<const char16_t*, std::vector<std::string>> splits[] = {
      {u"/a/b", {"/", "a", "b"}},  {u"a\\b/c", {"a", "b", "c"}}, {u"a//b", {"a", "b"}},
      {u"a///b", {"a", "/", "b"}}, {u"///a", {"/", "/", "a"}},   {u"a///", {"a", "/"}},
      {u"", {}},                   {u"\\\\a\\", {"a"}},          {u"h\u00e9te/\U0001F600", {"h\u00e9te", "\U0001F600"}},
  };
  for (const auto& split : splits) EXPECT_EQ(Split(split.first), split.second) << Utf8(split.first);

  const std::pair<std::vector<Common::WString>, const char16_t*> joins[] = {
      {{u"/"}, u"/"}, {{u"a", u"/", u"b", u"c"}, u"a///b/c"}, {{}, u""}, {{u"/", u"a", u"b"}, u"/a/b"},
  };
  for (const auto& join : joins) {
    EXPECT_EQ(Qarn::Human::JoinPathElements(join.first), join.second);
    EXPECT_EQ(Qarn::Human::SplitPathText(join.second), join.first);
  }
}

TEST(PathText, HostileTextsSplitInLinearTime) {
  // Long runs of separators, a name of a million units and a million short names.
  Common::WString slashes(1000000, u'/');
  EXPECT_EQ(Qarn::Human::SplitPathText(slashes).size(), 333334u);
  Common::WString name(1000000, u'x');
  EXPECT_EQ(Qarn::Human::SplitPathText(name), std::vector<Common::WString>{name});
  Common::WString names;
  for (int i = 0; i < 1000000; ++i) names += u"a\\";
  EXPECT_EQ(Qarn::Human::SplitPathText(names).size(), 1000000u);
  // Lone surrogates and NUL are ordinary units of a name.
  const Common::WString odd{u'a', 0xD800, u'/', 0, u'b'};
  EXPECT_EQ(Qarn::Human::SplitPathText(odd), (std::vector<Common::WString>{{u'a', 0xD800}, {0, u'b'}}));
}

ReadOnlyItem Named(const Common::WString& name, UnitPtr attributes = nullptr, const Common::WString& display = u"") {
  return ReadOnlyItem(ItemKey(name, "node"), name, {}, display.empty() ? name : display, std::move(attributes));
}

TEST(Patterns, WholeTextOrElementByElement) {
  BasicFactory factory;
  auto whole = factory.CreateItemPattern(u"C:\\dir", false);
  EXPECT_TRUE(whole->Match(Named(u"C:\\dir")));
  EXPECT_TRUE(whole->IsComplete());

  auto steps = factory.CreateItemPattern(u"C:\\dir", false);
  EXPECT_FALSE(steps->Match(Named(u"dir")));
  EXPECT_TRUE(steps->Match(Named(u"C:")));
  EXPECT_FALSE(steps->IsComplete());
  EXPECT_TRUE(steps->Match(Named(u"dir")));
  EXPECT_TRUE(steps->IsComplete());
  EXPECT_FALSE(steps->Match(Named(u"dir")));

  EXPECT_TRUE(factory.CreateItemPattern(u"", false)->IsComplete());
}

TEST(Patterns, CaseFlagAndNames) {
  BasicFactory factory;
  EXPECT_FALSE(factory.CreateItemPattern(u"disk", false)->Match(Named(u"Disk")));
  EXPECT_FALSE(
      factory.CreateItemPattern(u"disk", false)->Match(Named(u"Disk", Comp({{"CaseSensitiveResolveFlag", Bool(true)}}))));
  EXPECT_TRUE(
      factory.CreateItemPattern(u"disk", false)->Match(Named(u"Disk", Comp({{"CaseSensitiveResolveFlag", Bool(false)}}))));
  EXPECT_TRUE(factory.CreateItemPattern(u"\u00e9t\u00c9", false)
                  ->Match(Named(u"\u00c9T\u00e9", Comp({{"CaseSensitiveResolveFlag", Bool(false)}}))));

  // Alternative names replace the name; display names come first and fall back to them.
  const ReadOnlyItem aliased = Named(u"real", Comp({{"AlternativeNames", Arr({Str(u"alias"), Str(u"other")})}}), u"Shown");
  EXPECT_FALSE(factory.CreateItemPattern(u"real", false)->Match(aliased));
  EXPECT_TRUE(factory.CreateItemPattern(u"other", false)->Match(aliased));
  EXPECT_TRUE(factory.CreateItemPattern(u"Shown", true)->Match(aliased));
  EXPECT_TRUE(factory.CreateItemPattern(u"alias", true)->Match(aliased));
  EXPECT_FALSE(factory.CreateItemPattern(u"real", true)->Match(aliased));
}

TEST(Formats, GuidShapedFirstNameAndTypes) {
  BasicFactory factory;
  const ReadOnlyItem guid_named = Named(
      u"real", Comp({{"AlternativeNames", Arr({Str(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"), Str(u"second")})}}),
      u"Shown");
  EXPECT_EQ(factory.CreateItemFormat(true)->Format(guid_named), u"Shown");
  EXPECT_EQ(factory.CreateItemFormat(false)->Format(guid_named), u"6F9619FF-8B86-D011-B42D-00C04FC964FF");
  const ReadOnlyItem plain = Named(u"real", Comp({{"AlternativeNames", Arr({Str(u"alias")})}}), u"Shown");
  EXPECT_EQ(factory.CreateItemFormat(true)->Format(plain), u"alias");
  EXPECT_EQ(factory.CreateItemFormat(false)->Format(Named(u"real")), u"real");

  const ItemType named("t", {}, Comp({{"AlternativeNames", Arr({Str(u"machine")})}}));
  const ItemType bare("t\xE9", {}, nullptr);
  EXPECT_EQ(factory.CreateTypeFormat()->Format(named), u"machine");
  EXPECT_EQ(factory.CreateTypeFormat()->Format(bare), u"t\u00e9");
  EXPECT_TRUE(factory.CreateTypeResolver(u"machine")->Matches(named));
  EXPECT_FALSE(factory.CreateTypeResolver(u"Machine")->Matches(named));
  EXPECT_FALSE(factory.CreateTypeResolver(u"t")->Matches(named));
}

TEST(RouteTypes, Combine) {
  const std::tuple<int32_t, int32_t, int32_t> cases[] = {{3, 5, 5}, {3, -1, -1}, {-2, -1, -2}, {0, 0, 0}, {-1, 4, -1}};
  for (const auto& c : cases) {
    const ReadOnlyItem item = Named(u"x", Comp({{"HumanRouteType", SDW(std::get<1>(c))}}));
    EXPECT_EQ(Qarn::Human::CombineRouteTypes(std::get<0>(c), item), std::get<2>(c));
  }
  EXPECT_TRUE(Qarn::Human::IgnoredByRouteType(Named(u"x", Comp({{"HumanRouteType", SDW(-1)}}))));
  // Only an SDWord counts.
  EXPECT_FALSE(Qarn::Human::IgnoredByRouteType(Named(u"x", Comp({{"HumanRouteType", SQW(-1)}}))));
}

TEST(Settings, MalformedValuesReadAsDefaults) {
  const UnitPtr units[] = {
      Comp({{"AlternativeNames", Arr({Str(u"a"), DW(5)})}, {"ResolveExpert", DW(1)}, {"HumanRouteType", DW(7)},
            {"FixedResolveRoots", Arr({Comp({{"ItemType", Str(u"t")}})})}, {"ResolveRoots", Str(u"machine")},
            {"CaseSensitiveResolveFlag", Str(u"false")}}),
      Str(u"not a composite"),
      Comp({}),
  };
  for (const UnitPtr& unit : units) {
    EXPECT_TRUE(Qarn::Human::ReadTextList(unit.get(), "AlternativeNames").empty());
    EXPECT_FALSE(Qarn::Human::ReadBoolean(unit.get(), "ResolveExpert"));
    EXPECT_TRUE(Qarn::Human::ReadKeyList(unit.get(), "FixedResolveRoots").empty());
    EXPECT_TRUE(Qarn::Human::ReadTypeIdList(unit.get(), "ResolveRoots").empty());
    const ReadOnlyItem item(ItemKey(u"x", "t"), u"x", {}, u"x", Por::Util::CopyUnit(*unit, F()));
    EXPECT_EQ(Qarn::Human::RouteTypeOf(item), 0);
    EXPECT_TRUE(Qarn::Human::IsCaseSensitive(item));
  }
  // Type ids are narrowed to their low bytes.
  const UnitPtr roots = Comp({{"ResolveRoots", Arr({Str(u"m\u0161")})}});
  EXPECT_EQ(Qarn::Human::ReadTypeIdList(roots.get(), "ResolveRoots"), std::vector<std::string>{"m\x61"});
}

TEST(Settings, FixedHumanRoot) {
  const ItemKey root(u"r", "top");
  const UnitPtr good = Comp({{"FixedHumanRoot", Qarn::Qlm::KeyToUnit(root, F())}});
  EXPECT_EQ(Qarn::Human::ReadFixedHumanRoot(good.get()), root);
  EXPECT_FALSE(Qarn::Human::ReadFixedHumanRoot(nullptr));

  const UnitPtr bad = Comp({{"FixedHumanRoot", Comp({{"ItemType", Str(u"t")}})}});
  const Common::Error error = DmlTest::ErrorOf([&] { Qarn::Human::ReadFixedHumanRoot(bad.get()); });
  EXPECT_EQ(error.GetCode(), 0xFA000Du);

  // "root" rules: the fixed root without display names unless the options ask for them.
  const Qarn::Human::ResolveRules fixed = Qarn::Human::RootRulesOf(ItemKey(u"top", "top"), good.get());
  EXPECT_EQ(fixed.fixed_roots, std::vector<ItemKey>{root});
  EXPECT_FALSE(fixed.match_by_display_name);
  const Qarn::Human::ResolveRules plain = Qarn::Human::RootRulesOf(ItemKey(u"top", "top"), nullptr);
  EXPECT_EQ(plain.fixed_roots, std::vector<ItemKey>{ItemKey(u"top", "top")});
  EXPECT_TRUE(plain.match_by_display_name);
  const UnitPtr asked = Comp({{"FixedHumanRoot", Qarn::Qlm::KeyToUnit(root, F())}, {"HumanMatchByDisplayName", Bool(true)}});
  EXPECT_TRUE(Qarn::Human::RootRulesOf(ItemKey(u"top", "top"), asked.get()).match_by_display_name);
}

}  // namespace
