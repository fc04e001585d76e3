// Predicate paths, node and element texts, subject texts and the version-1 Double text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dml/sql/predicate_paths.h"
#include "dml/sql/v1_double_text.h"

namespace {

TEST(PredicatePathsTest, StepsDoubleSeparatorsInNames) {
  EXPECT_EQ(Dml::AppendPathStep(u"", "a.b", Dml::kPropertySeparator), u".a..b");
  EXPECT_EQ(Dml::AppendPathStep(u".A", "x^y", Dml::kTraitSeparator), u".A^x^^y");
  Common::WString path = u".Name";
  Dml::AppendPathStepInPlace(path, "Is", Dml::kTraitSeparator);
  EXPECT_EQ(path, u".Name^Is");
  // Names are widened byte by byte.
  EXPECT_EQ(Dml::AppendPathStep(u"", "\xE9", Dml::kPropertySeparator), u".\u00E9");
  EXPECT_EQ(Dml::NarrowPath(u".\u00E9\u0141"), ".\xE9\x41");
  EXPECT_EQ(Dml::WidenPath(".\xE9"), u".\u00E9");
}

TEST(PredicatePathsTest, DoubledNamesToTheSecondSchemasForm) {
  EXPECT_EQ(Dml::EscapedPredicatePath(u""), u"");
  EXPECT_EQ(Dml::EscapedPredicatePath(u".a"), u".a");
  EXPECT_EQ(Dml::EscapedPredicatePath(u".a..b.c"), u".a&dot;b.c");
  EXPECT_EQ(Dml::EscapedPredicatePath(u".x^^y^Is"), u".x&roof;y^Is");
  // What the rows get for the same names.
  const Common::WChar dot = Dml::kPropertySeparator;
  const Common::WString doubled = Dml::AppendPathStep(Dml::AppendPathStep(u"", "a.b", dot), "c^d", dot);
  const Common::WString escaped = Dml::AppendEscapedPathStep(Dml::AppendEscapedPathStep(u"", "a.b", dot), "c^d", dot);
  EXPECT_EQ(Dml::EscapedPredicatePath(doubled), escaped);
}

TEST(PredicatePathsTest, RemoveLastStep) {
  const struct {
    const char16_t* path;
    const char16_t* parent;
  } cases[] = {
      {u".A^B", u".A"},         {u".a..b", u""},        {u".a", u""},          {u"^t", u""},
      {u".a.b.c", u".a.b"},     {u".a^^b^c", u".a^^b"}, {u".x.a..b", u".x"},   {u"name", u""},
      {u".a^b..c", u".a"},      {u"..", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)).c_str());
    Common::WString path = c.path;
    EXPECT_TRUE(Dml::RemoveLastPathStep(path));
    EXPECT_EQ(path, c.parent);
  }
  Common::WString empty;
  EXPECT_FALSE(Dml::RemoveLastPathStep(empty));
  EXPECT_TRUE(empty.empty());
}

TEST(PredicatePathsTest, NodeAndElementTexts) {
  uint32_t counter = 0;
  EXPECT_EQ(Dml::NextIndexText(counter), "0");
  EXPECT_EQ(Dml::NextIndexText(counter), "1");
  EXPECT_EQ(Dml::NextIndexText(counter), "2");
  EXPECT_EQ(counter, 3u);
  counter = 0xFFFFFFFF;
  EXPECT_EQ(Dml::NextIndexText(counter), "4294967295");
  EXPECT_EQ(Dml::ElementCountText(0), "0000000000");
  EXPECT_EQ(Dml::ElementCountText(12), "0000000012");
  EXPECT_EQ(Dml::ElementCountText(0xFFFFFFFF), "4294967295");
  EXPECT_EQ(Common::WString(Dml::kValuePredicate), u"value");
}

TEST(PredicatePathsTest, SubjectTexts) {
  Common::Guid guid;
  ASSERT_TRUE(Common::Guid::Parse(guid, "0123ABCD-89ab-CDEF-0123-456789ABCDEF"));
  std::string subject = Dml::MakeSubjectText(guid, "0");
  EXPECT_EQ(subject, "0123ABCD-89AB-CDEF-0123-456789ABCDEF-0");
  EXPECT_EQ(subject.size(), 38u);
  EXPECT_EQ(Dml::GuidFromSubjectText(subject), guid);
  EXPECT_EQ(Dml::GuidFromSubjectText("0123ABCD-89AB-CDEF-0123-456789ABCDEF"), guid);
  EXPECT_TRUE(Dml::GuidFromSubjectText("not a guid").IsNull());
  EXPECT_TRUE(Dml::GuidFromSubjectText("").IsNull());
}

TEST(V1DoubleTextTest, SixDigitsAndThreeDigitExponents) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1000000, "1e+006"},   {0.1, "0.1"},         {-1, "-1"},        {255, "255"},
      {1.0 / 3, "0.333333"}, {123456789, "1.23457e+008"}, {1e-7, "1e-007"}, {1e100, "1e+100"},
      {-2.5e-300, "-2.5e-300"}, {0, "0"},           {100000, "100000"}, {1e21, "1e+021"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Dml::V1DoubleText(c.value), c.text);
  }
  EXPECT_EQ(Dml::V1DoubleText(std::nan("")), "nan");
}

}  // namespace
