#include "common/code_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "common/module_path.h"
#include "common/text.h"
#include "common/text_case.h"

namespace Common {
namespace {

TEST(CodePageTest, NarrowToWide) {
  struct Case {
    uint32_t code_page;
    std::string text;
    WString wide;
  } cases[] = {
      {CodePage::kAnsi, "h\xC3\xA9", u"h\u00E9"},
      {CodePage::kOem, std::string("a\0b", 3), WString(u"a\0b", 3)},  // zeros are text
      {CodePage::kUtf8, "\xFF" "a", u"\uFFFDa"},
      {1252, "\x80" "x", u"\u20ACx"},
      {1252, "\x81", u"\uFFFD"},  // undefined in the code page
      {437, "\x82", u"\u00E9"},
      {932, "\x82\xA0", u"\u3042"},
  };
  for (const Case& c : cases) {
    WString out;
    EXPECT_TRUE(MultiByteToWide(c.code_page, out, c.text.data(), c.text.size())) << c.code_page;
    EXPECT_EQ(out, c.wide) << c.code_page;
  }
  WString out = u"old";
  EXPECT_TRUE(MultiByteToWide(1252, out, "x", 0));
  EXPECT_EQ(out, u"");
  EXPECT_FALSE(MultiByteToWide(12345, out, "x", 1));
}

TEST(CodePageTest, WideToNarrow) {
  struct Case {
    uint32_t code_page;
    WString wide;
    std::string text;
  } cases[] = {
      // Three bytes per character: more than twice the characters.
      {CodePage::kAnsi, u"\u65E5\u672C\u8A9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {CodePage::kUtf8, WString(u"ab\0c", 4), "ab"},
      {1252, u"\u20ACx", "\x80x"},
      {1252, u"a\u65E5b", "a?b"},
      {932, u"\u3042", "\x82\xA0"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(WideToMultiByte(c.code_page, out, c.wide.data(), c.wide.size())) << c.code_page;
    EXPECT_EQ(out, c.text) << c.code_page;
  }
  std::string out = "old";
  EXPECT_TRUE(WideToMultiByte(1252, out, u"", 0));
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_FALSE(WideToMultiByte(12345, out, u"x", 1));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(WideToOem(out, u"\u00E9", 1));
  EXPECT_EQ(out, "\xC3\xA9");
}

TEST(TextCaseTest, SimpleMappingWhateverTheLocale) {
  // The tests run in the "C" locale, whose own tables know no letter beyond ASCII.
  WString text = u"stra\u00DFe \u00E9 \u01C5 \U00010428 ";
  text.push_back(0xD800);  // unpaired: stays
  WString upper = text;
  ASSERT_TRUE(ToUpper(upper));
  WString expected_upper = u"STRA\u00DFE \u00C9 \u01C4 \U00010400 ";
  expected_upper.push_back(0xD800);
  EXPECT_EQ(upper, expected_upper);

  WString lower = upper;
  ASSERT_TRUE(ToLower(lower));
  WString expected_lower = u"stra\u00DFe \u00E9 \u01C6 \U00010428 ";
  expected_lower.push_back(0xD800);
  EXPECT_EQ(lower, expected_lower);

  WString empty;
  EXPECT_TRUE(ToUpper(empty));
  EXPECT_TRUE(empty.empty());
}

TEST(ModulePathTest, IsTheProgramThisCodeIsLinkedInto) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(GetModulePath(), FromUtf8(std::string(buffer, static_cast<size_t>(n))));
}

}  // namespace
}  // namespace Common
