#include "por/string_trait.h"

#include <gtest/gtest.h>

#include "por/unit_fixtures.h"
#include "por/util/traits.h"

namespace Por {
namespace {

using namespace Por::Testing;

TEST(AddStringTraitTest, AddsOnceWithTheValue) {
  UnitPtr unit = Nil();
  Construction::AddStringTrait(*unit, "IsContainer", u"vector", F());
  Construction::AddStringTrait(*unit, "IsContainer", u"vector", F());
  Construction::AddStringTrait(*unit, "IsContainer", u"list", F());
  auto traits = TraitList(*unit);
  ASSERT_EQ(traits.size(), 2u);
  EXPECT_TRUE(Util::HasTraitWithStringValue(*unit, "IsContainer", u"vector"));
  EXPECT_TRUE(Util::HasTraitWithStringValue(*unit, "IsContainer", u"list"));
}

}  // namespace
}  // namespace Por
