#include "dml/client/options/errors.h"

#include <gtest/gtest.h>

#include "dml/dml_error.h"
#include "por/unit_fixtures.h"

namespace {

using namespace Por::Testing;

TEST(DmlErrors, ObjectNotFoundMultipleAndCannotUpdate) {
  Common::Error multiple = Dml::Errors::MakeObjectNotFoundMultiple(1);
  EXPECT_EQ(multiple.GetCode(), Dml::ErrorCode::kObjectNotFound);
  EXPECT_EQ(multiple.GetText(), u"DML: An object with ID 'multiple' cannot be found.");
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(multiple));

  // The printable text of a unit spans lines; the breaks stay inside the quotes.
  Common::Error update = Dml::Errors::MakeCannotUpdate(2, *Comp({{"a", DW(1)}, {"b", DW(2)}}));
  EXPECT_EQ(update.GetCode(), Dml::ErrorCode::kCannotUpdate);
  const std::u16string text = update.GetText();
  EXPECT_EQ(text.rfind(u"DML: Cannot update an object with ID '", 0), 0u);
  EXPECT_NE(text.find(u'\n'), std::u16string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), u"'.");
}

TEST(DmlErrors, FillTemplate) {
  EXPECT_EQ(Dml::FillTemplate(u"a {0} b {0} {1}", "x\xE9"), u"a x\u00E9 b x\u00E9 {1}");
  EXPECT_EQ(Dml::FillTemplate(u"none", "x"), u"none");
}

}  // namespace
