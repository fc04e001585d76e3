#include "qarn/qlm/query_patterns.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "por/unit_fixtures.h"
#include "por/util/patterns.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "qarn/qlm/unit_forms.h"

namespace {

using namespace Por::Testing;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ItemKeyTag;
namespace Patterns = Qarn::Qlm::Query::Patterns;

ItemKey Key(const Common::WString& local_id, const std::string& projection = "") {
  return Qarn::Qlm::WithProjection(ItemKey(local_id, "folder"), projection);
}

UnitPtr ItemObject(const ItemKey& key, const Common::WString& name, std::vector<ItemKey> parents) {
  Qarn::Qlm::ReadOnlyItem item(key, name, std::move(parents), u"shown " + name, nullptr);
  return Qarn::Qlm::ItemToUnit(item, u"root", F());
}

std::string Text(const Por::View::Unit& unit) { return Common::ToUtf8(Por::Util::UnitToText(unit)); }

TEST(QueryPatterns, ItemByKeyIsTheKeyUnderEqualValue) {
  const ItemKey key = Key(u"k", "web");
  const UnitPtr pattern = Patterns::ItemByKeyPattern(key, F());
  UnitPtr id = Comp({});
  Trait(*id, "EqualValue", Qarn::Qlm::KeyToUnit(key, F()));
  const UnitPtr expected = With(Comp({{"ID", std::move(id)}}), "Is", Str(u"Qarn::Qlm::Item"));
  EXPECT_TRUE(Por::Util::UnitsEqual(*pattern, *expected)) << Text(*pattern);
}

TEST(QueryPatterns, Matching) {
  const ItemKey parent = Key(u"p", "web");
  const ItemKey other = Key(u"o");
  const ItemKey child = Key(u"c", "web");
  const UnitPtr child_object = ItemObject(child, u"c", {other, parent});
  const UnitPtr orphan = ItemObject(Key(u"x"), u"c", {other});

  struct Case {
    const char* name;
    UnitPtr pattern;
    bool child_matches;
    bool orphan_matches;
  };
  Case cases[] = {
      {"by key", Patterns::ItemByKeyPattern(child, F()), true, false},
      {"by key, other tags", Patterns::ItemByKeyPattern(Key(u"c", "win"), F()), false, false},
      {"by key, no tags", Patterns::ItemByKeyPattern(ItemKey(u"c", "folder"), F()), false, false},
      {"by parent", Patterns::ItemsByParentPattern(parent, F()), true, false},
      {"by the other parent", Patterns::ItemsByParentPattern(other, F()), true, true},
      {"by parent without its tag", Patterns::ItemsByParentPattern(Key(u"p"), F()), false, false},
      {"by parent and name", Patterns::ItemByParentAndNamePattern(parent, u"c", F()), true, false},
      {"by parent and another name", Patterns::ItemByParentAndNamePattern(parent, u"C", F()), false, false},
      {"item base", Patterns::ItemBasePattern(F()), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Por::Util::MatchesPattern(*child_object, *c.pattern), c.child_matches) << c.name << "\n"
                                                                                    << Text(*c.pattern);
    EXPECT_EQ(Por::Util::MatchesPattern(*orphan, *c.pattern), c.orphan_matches) << c.name;
  }
}

TEST(QueryPatterns, Views) {
  const Dml::ViewSpec types = Patterns::ItemTypesView(F());
  EXPECT_EQ(types.options, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*types.pattern, *With(Comp({}), "Is", Str(u"Qarn::Qlm::ItemType"))));
  const Qarn::Qlm::ItemType type("t", {}, nullptr);
  EXPECT_TRUE(Por::Util::MatchesPattern(*Qarn::Qlm::ItemTypeToUnit(type, F()), *types.pattern));

  const Dml::ViewSpec by_name = Patterns::ItemByParentAndNameView(Key(u"p"), u"n", F());
  EXPECT_EQ(by_name.options, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*by_name.pattern, *Patterns::ItemByParentAndNamePattern(Key(u"p"), u"n", F())));

  UnitPtr options = Comp({{"BrowsingSession", Str(u"old")}, {"LimitOptions", DW(3)}});
  Common::Guid session;
  session.data1 = 5;
  Patterns::AddBrowsingSession(*options, session, F());
  EXPECT_TRUE(Por::Util::UnitsEqual(*options, *Comp({{"BrowsingSession", GuidU(session)}, {"LimitOptions", DW(3)}})));
}

}  // namespace
