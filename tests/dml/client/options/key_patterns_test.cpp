// Key patterns, type patterns and the key views.
#include "dml/client/options/key_patterns.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

TEST(KeyPatterns, MakeKeyPattern) {
  struct {
    const char* name;
    UnitPtr key;
    UnitPtr expected;
  } cases[] = {
      {"a primary key gains only ObjectID", KeyOf(1), With(KeyOf(1), "ObjectID", Nil())},
      {"a foreign key gains only ObjectID", With(Str(u"k"), "ForeignKey", Nil()),
       With(With(Str(u"k"), "ForeignKey", Nil()), "ObjectID", Nil())},
      {"a bare value gains both", Comp({{"a", DW(1)}}),
       With(With(Comp({{"a", DW(1)}}), "PrimaryKey", Nil()), "ObjectID", Nil())},
      {"only the root counts", Comp({{"a", With(DW(1), "PrimaryKey", Nil())}}),
       With(With(Comp({{"a", With(DW(1), "PrimaryKey", Nil())}}), "PrimaryKey", Nil()), "ObjectID", Nil())},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr original = Por::Util::CopyUnit(*c.key, F());
    UnitPtr pattern = Dml::MakeKeyPattern(*c.key, F());
    EXPECT_TRUE(Por::Util::UnitsEqual(*pattern, *c.expected)) << Common::ToUtf8(Por::Util::UnitToText(*pattern));
    EXPECT_TRUE(Por::Util::UnitsEqual(*c.key, *original));
  }

  // The key pattern of an object's key selects that object and no other.
  const std::unique_ptr<Dml::PatternFactory> factory = Dml::NewPatternFactory();
  UnitPtr object = KeyedObject(1, {{"kind", Str(u"odd")}});
  auto pattern = factory->Create(Share(Dml::MakeKeyPattern(Dml::GetObjectKey(*object), F())));
  EXPECT_TRUE(pattern->Matches(*object));
  EXPECT_FALSE(pattern->Matches(*KeyedObject(2, {{"kind", Str(u"odd")}})));
}

TEST(KeyPatterns, TypePatternsAndOptions) {
  UnitPtr expected = With(Comp({}), "Is", Str(u"Tol::Activity"));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Dml::MakeTypePattern(u"Tol::Activity", F()), *expected));
  const Dml::ViewSpec view = Dml::MakeTypeViewSpec(u"Tol::Activity", F());
  EXPECT_TRUE(Por::Util::UnitsEqual(*view.pattern, *expected));
  EXPECT_EQ(view.options, nullptr);
  const Dml::ObjectPtr options = Share(Comp({{"LimitOptions", DW(1)}}));
  const Dml::ViewSpec with = Dml::WithOptions(view, options);
  EXPECT_EQ(with.pattern, view.pattern);
  EXPECT_EQ(with.options, options);
  EXPECT_EQ(view.options, nullptr);
}

TEST(KeyPatterns, KeyViews) {
  UnitPtr key = With(With(Comp({{"a", With(DW(1), "PrimaryKey", Nil())}}), "PrimaryKey", Nil()), "Is", Str(u"T"));
  UnitPtr original = Por::Util::CopyUnit(*key, F());
  // Only the unit's own traits are read anew; properties are shown as they are.
  EXPECT_TRUE(Por::Util::UnitsEqual(
      *Dml::AsForeignKey(*key),
      *With(With(Comp({{"a", With(DW(1), "PrimaryKey", Nil())}}), "ForeignKey", Nil()), "Is", Str(u"T"))));
  UnitPtr reference = With(With(GuidU(Common::Guid()), "ForeignKey", Nil()), "Is", Str(u"T"));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Dml::AsPrimaryKey(*reference),
                                    *With(With(GuidU(Common::Guid()), "PrimaryKey", Nil()), "Is", Str(u"T"))));
  EXPECT_TRUE(Por::Util::UnitsEqual(*key, *original));
}

}  // namespace
