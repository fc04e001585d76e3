// Consolidation of units and the construction keyword registry.
#include <gtest/gtest.h>

#include "por/util/construction_keywords.h"
#include "por/util/consolidate.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

TEST(Consolidate, OverlaysOneUnitOnAnother) {
  struct Case {
    const char* what;
    UnitPtr base, overlay, expected;
  };
  Case cases[] = {
      {"new property", Comp({{"a", DW(1)}}), Comp({{"b", DW(2)}}), Comp({{"a", DW(1)}, {"b", DW(2)}})},
      {"same property", Comp({{"a", DW(1)}}), Comp({{"a", DW(5)}}), Comp({{"a", DW(5)}})},
      {"nested and traits", Comp({{"n", Comp({{"x", DW(1)}, {"y", DW(2)}})}}),
       With(Comp({{"n", Comp({{"x", DW(3)}})}}), "Is", Str(u"T")),
       With(Comp({{"n", Comp({{"x", DW(3)}, {"y", DW(2)}})}}), "Is", Str(u"T"))},
      {"arrays assigned then appended", Comp({{"l", Arr({DW(1), DW(2)})}}), Comp({{"l", Arr({DW(7), DW(8), DW(9)})}}),
       Comp({{"l", Arr({DW(7), DW(8), DW(9)})}})},
      {"nil base takes the root value", Nil(), DW(4), DW(4)},
      {"scalar root kept", DW(1), DW(4), DW(1)},
      {"root arrays assigned then appended", Arr({DW(1), DW(2), DW(3)}), Arr({DW(7)}), Arr({DW(7), DW(2), DW(3)})},
      {"root array grows", Arr({DW(1)}), With(Arr({DW(7), DW(8)}), "t", Nil()),
       With(Arr({DW(7), DW(8)}), "t", Nil())},
      {"root array keeps a scalar overlay out", Arr({DW(1)}), DW(9), Arr({DW(1)})},
      {"composite elements edited in place", Arr({Comp({{"a", DW(1)}, {"b", DW(2)}})}),
       Arr({Comp({{"a", DW(5)}})}), Arr({Comp({{"a", DW(5)}, {"b", DW(2)}})})},
      {"empty array over a composite", Comp({{"a", DW(1)}}), Arr({}), Comp({{"a", DW(1)}})},
      {"nil property keeps its traits", Comp({{"a", With(Nil(), "Unset", Nil())}}), Comp({{"a", DW(3)}}),
       Comp({{"a", With(DW(3), "Unset", Nil())}})},
      {"nil root keeps its traits", With(Nil(), "k", DW(1)), With(Comp({{"a", DW(3)}}), "j", DW(2)),
       With(With(Comp({{"a", DW(3)}}), "j", DW(2)), "k", DW(1))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr before = Util::CopyUnit(*c.base, F());
    EXPECT_TRUE(Util::UnitsEqual(*Util::Consolidate(*c.base, *c.overlay, F()), *c.expected));
    EXPECT_TRUE(Util::UnitsEqual(*c.base, *before));  // Consolidate leaves its inputs alone
    EXPECT_TRUE(Util::UnitsEqual(*Util::ConsolidateInto(std::move(c.base), *c.overlay, F()), *c.expected));
  }
  // Properties over a scalar or an array, elements over a composite, other scalar types do not fit.
  EXPECT_THROW(Util::Consolidate(*Comp({{"a", DW(1)}}), *Comp({{"a", Comp({{"x", DW(1)}})}}), F()), Common::Error);
  EXPECT_THROW(Util::Consolidate(*Arr({DW(1)}), *Comp({{"x", DW(1)}}), F()), Common::Error);
  EXPECT_THROW(Util::Consolidate(*Comp({{"a", DW(1)}}), *Arr({DW(7)}), F()), Common::Error);
  EXPECT_THROW(Util::Consolidate(*Arr({DW(1)}), *Arr({Str(u"x")}), F()), Common::Error);
}

TEST(Consolidate, SharedPointers) {
  std::shared_ptr<const View::Unit> a(Comp({{"a", DW(1)}}));
  std::shared_ptr<const View::Unit> b(Comp({{"b", DW(2)}}));
  EXPECT_EQ(Util::ConsolidateShared(nullptr, b, F()), b);
  EXPECT_EQ(Util::ConsolidateShared(a, nullptr, F()), a);
  EXPECT_EQ(Util::ConsolidateShared(nullptr, nullptr, F()), nullptr);
  std::shared_ptr<const View::Unit> both = Util::ConsolidateShared(a, b, F());
  EXPECT_NE(both, a);
  EXPECT_TRUE(Util::UnitsEqual(*both, *Comp({{"a", DW(1)}, {"b", DW(2)}})));
}

Util::BuilderCursor First(Util::BuilderCursor cursor) { return cursor.Property("kind").String(u"first").End(); }
Util::BuilderCursor Second(Util::BuilderCursor cursor) { return cursor.Property("kind").String(u"second").End(); }

TEST(ConstructionKeywords, RegistryKeepsTheLatestFunction) {
  Util::ConstructionDynamicContext& context = Util::ConstructionDynamicContext::Instance();
  EXPECT_EQ(&context, &Util::ConstructionDynamicContext::Instance());
  EXPECT_EQ(context.Find(u"TestKeywordNeverRegistered"), nullptr);
  Util::RegisterConstructionKeyword(u"TestKeyword", &First);
  Util::RegisterConstructionKeyword(u"TestKeyword", &Second);
  Util::ConstructionKeyword keyword = context.Find(u"TestKeyword");
  ASSERT_EQ(keyword, &Second);
  UnitPtr unit = keyword(Util::MakeBuilderCursor(F()).Composite()).End().Release();
  EXPECT_TRUE(Util::UnitsEqual(*unit, *Comp({{"kind", Str(u"second")}})));
}

}  // namespace
}  // namespace Por
