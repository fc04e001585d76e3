#include <gtest/gtest.h>

#include "common/wide_text_trim.h"

namespace Common {
namespace {

TEST(WideTextTrim, Table) {
  struct Case {
    const char16_t* text;
    const char16_t* left;
    const char16_t* right;
    const char16_t* both;
  };
  const Case cases[] = {
      {u"", u"", u"", u""},
      {u"abc", u"abc", u"abc", u"abc"},
      {u"  a b\t\n", u"a b\t\n", u"  a b", u"a b"},
      {u" \t\n\v\f\r", u"", u"", u""},  // only whitespace becomes empty
      {u"\x00A0" u"a\x00A0", u"\x00A0" u"a\x00A0", u"\x00A0" u"a\x00A0", u"\x00A0" u"a\x00A0"},  // no-break space stays
      {u" \x3000x\x2028 ", u"\x3000x\x2028 ", u" \x3000x\x2028", u"\x3000x\x2028"},  // no wide space is whitespace
      {u"\x001F" u"a\x0085", u"\x001F" u"a\x0085", u"\x001F" u"a\x0085", u"\x001F" u"a\x0085"},
  };
  for (const Case& c : cases) {
    const WString original = c.text;
    WString left = original, right = original;
    EXPECT_EQ(TrimLeft(left), c.left) << "case " << (&c - cases);
    EXPECT_EQ(TrimRight(right), c.right) << "case " << (&c - cases);
    EXPECT_EQ(Trim(original), c.both) << "case " << (&c - cases);
  }
}

TEST(WideTextTrim, InPlaceFormsReturnTheirArgumentAndTrimLeavesItAlone) {
  WString text = u" x ";
  EXPECT_EQ(&TrimLeft(text), &text);
  EXPECT_EQ(&TrimRight(text), &text);
  EXPECT_EQ(text, u"x");
  const WString kept = u" y ";
  EXPECT_EQ(Trim(kept), u"y");
  EXPECT_EQ(kept, u" y ");
}

TEST(FindFirstIf, GivesTheFirstMatchOrTheEnd) {
  const WString text = u"ab:cd:";
  const auto colon = [](WChar c) { return c == u':'; };
  EXPECT_EQ(FindFirstIf(text.begin(), text.end(), colon) - text.begin(), 2);
  EXPECT_EQ(FindFirstIf(text.begin() + 3, text.end(), colon) - text.begin(), 5);
  EXPECT_EQ(FindFirstIf(text.begin(), text.begin() + 2, colon), text.begin() + 2);
  const WString empty;
  EXPECT_EQ(FindFirstIf(empty.begin(), empty.end(), colon), empty.end());
}

}  // namespace
}  // namespace Common
