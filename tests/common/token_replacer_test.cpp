#include "common/token_replacer.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"

namespace Core {
namespace {

// Logs every call as "B", "E", "T(text)", "K(token)".
class Recorder : public TokenAnalyzer {
 public:
  void OnBegin() override { log += "B "; }
  void OnToken(const WString& token) override { log += "K(" + Common::ToUtf8(token) + ") "; }
  void OnText(const WString& text) override { log += "T(" + Common::ToUtf8(text) + ") "; }
  void OnEnd() override { log += "E"; }
  std::string log;
};

std::string Events(const WString& text, std::set<WString> tokens, WString escape = u"") {
  Recorder recorder;
  AnalyzeTokens(text, TokenSpec::Construct(std::move(tokens), std::move(escape)), recorder);
  return recorder.log;
}

TEST(TokenReplacerTest, ScannerEvents) {
  struct Case {
    const char16_t* text;
    std::set<WString> tokens;
    const char16_t* escape;
    const char* events;
  } cases[] = {
      {u"{10}", {u"{1}", u"{10}"}, u"", "B T() K({10}) T() E"},
      {u"{0}x{0}", {u"{0}"}, u"", "B T() K({0}) T(x) K({0}) T() E"},
      {u"plain", {u"{0}"}, u"", "B T(plain) E"},
      {u"", {u"{0}"}, u"", "B E"},
      {u"whole {0}", {}, u"", "B T(whole {0}) E"},
      // An escaped token is plain text; the escape string stays; two escapes cancel out.
      {u"a\\{0}b{0}", {u"{0}"}, u"\\", "B T(a\\{0}b) K({0}) T() E"},
      {u"\\\\{0}", {u"{0}"}, u"\\", "B T(\\\\) K({0}) T() E"},
      {u"", {u"{0}"}, u"\\", "B E"},
  };
  for (const Case& c : cases) EXPECT_EQ(Events(c.text, c.tokens, c.escape), c.events) << Common::ToUtf8(c.text);
}

TEST(TokenReplacerTest, ReplacesKnownTokensAndKeepsUnknownOnes) {
  TokenReplacer replacer;
  replacer.SetToken(u"{0}", u"a");
  replacer.SetToken(u"{1}", u"old");
  replacer.SetToken(u"{1}", u"b");
  // "{2}" has no value, so it is no token of the token set and stays as text.
  AnalyzeTokens(u"{0} of {1} and {2}{0}", replacer.GetTokenSpec(), replacer);
  EXPECT_EQ(replacer.GetResult(), u"a of b and {2}a");

  // An analyzer-side token without a value stays unchanged.
  AnalyzeTokens(u"<{0}|{9}>", TokenSpec::Construct({u"{0}", u"{9}"}, u""), replacer);
  EXPECT_EQ(replacer.GetResult(), u"<a|{9}>");

  EXPECT_EQ(ReplaceToken(u"{0}{0}", u"{0}", u"x"), u"xx");
  EXPECT_EQ(ReplaceToken(u"", u"{0}", u"x"), u"");
  TokenReplacer empty;
  AnalyzeTokens(u"as {0} is", empty.GetTokenSpec(), empty);
  EXPECT_EQ(empty.GetResult(), u"as {0} is");
}

TEST(TokenReplacerTest, EmptyTokenIsRefused) {
  Recorder recorder;
  try {
    AnalyzeTokens(u"x", TokenSpec::Construct({u"", u"{0}"}, u""), recorder);
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xE60001u);
    EXPECT_EQ(error.GetText(), u"Empty tokens are not allowed.");
  }
}

TEST(TokenReplacerTest, FormatTokensConvertsValues) {
  const WString t = u"[{0}|{1}|{2}]";
  EXPECT_EQ(FormatTokens(t, "n\xE9"), u"[n\u00E9|{1}|{2}]");
  EXPECT_EQ(FormatTokens(t, static_cast<const char*>(nullptr)), u"[|{1}|{2}]");
  EXPECT_EQ(FormatTokens(t, WString(u"w")), u"[w|{1}|{2}]");
  EXPECT_EQ(FormatTokens(t, WString(u"a"), WString(u"b")), u"[a|b|{2}]");
  EXPECT_EQ(FormatTokens(t, WString(u"a"), WString(u"b"), WString(u"c")), u"[a|b|c]");
  EXPECT_EQ(FormatTokens(t, std::string("s")), u"[s|{1}|{2}]");
  EXPECT_EQ(FormatTokens(t, std::string("s"), std::string("t")), u"[s|t|{2}]");
  EXPECT_EQ(FormatTokens(t, WString(u"w"), std::string("s")), u"[w|s|{2}]");
  EXPECT_EQ(FormatTokens(t, 4294967295u), u"[4294967295|{1}|{2}]");
  EXPECT_EQ(FormatTokens(t, -2147483647 - 1), u"[-2147483648|{1}|{2}]");
}

}  // namespace
}  // namespace Core
