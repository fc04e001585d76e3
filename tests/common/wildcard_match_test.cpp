// Wildcard matching as Like patterns use it: "%" any run, "_" exactly one character.
#include <gtest/gtest.h>

#include "common/wildcard_match.h"

namespace Common {
namespace {

struct Case {
  const char16_t* text;
  const char16_t* pattern;
  bool match;
};

TEST(WildcardMatch, Table) {
  const Case cases[] = {
      {u"", u"", true},
      {u"anything", u"", true},  // an empty pattern matches every text
      {u"", u"%", true},
      {u"", u"%%", true},
      {u"", u"_", false},
      {u"abc", u"abc", true},
      {u"abc", u"ABC", false},  // case-sensitive
      {u"abc", u"ab", false},   // the whole text must match
      {u"ab", u"abc", false},
      {u"abc", u"ab%", true},
      {u"ab", u"ab%", true},
      {u"abc", u"%c", true},
      {u"abc", u"%b", false},
      {u"abc", u"a_c", true},
      {u"ac", u"a_c", false},
      {u"abbc", u"a_c", false},
      {u"abc", u"___", true},
      {u"abc", u"____", false},
      {u"mississippi", u"m%iss%ppi", true},
      {u"mississippi", u"m%iss%ppx", false},
      {u"aaaaaaaaab", u"%a%a%a%b", true},
      {u"aaaaaaaaaa", u"%a%a%a%b", false},
      {u"abcabd", u"%ab_", true},
      {u"x%y", u"x%y", true},  // "%" in the text is an ordinary character
      {u"abc", u"a%", true},
      {u"abc", u"%", true},
      {u"ab", u"a_c", false},
      {u"ABC", u"a%", false},
      {u"", u"a", false},
      // A mismatch after a "%" lets the run take one more character and retries the rest.
      {u"aa", u"%a", true},
      {u"abcabc", u"%bc", true},
      {u"abcbc", u"a%bc", true},
      {u"abab", u"%ab", true},
      // A surrogate pair is one character for "_"; a lone surrogate is one character too.
      {u"a\U0001F600b", u"a_b", true},
      {u"a\U0001F600b", u"a__b", false},
      {u"a\xD800" u"b", u"a_b", true},
      {u"\U0001F600\U0001F600", u"%_", true},
      {u"\U0001F600x", u"%_x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern, u'%', u'_'), c.match)
        << "text index " << (&c - cases);
  }
}

TEST(WildcardMatch, OtherWildcardCharacters) {
  EXPECT_TRUE(WildcardMatch(u"file.txt", u"*.t?t", u'*', u'?'));
  EXPECT_FALSE(WildcardMatch(u"file.txt", u"%.txt", u'*', u'?'));
}

}  // namespace
}  // namespace Common
