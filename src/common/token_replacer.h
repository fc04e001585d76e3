// Token replacement: a scanner that splits a text at a set of token strings, and the replacer that
// fills the numbered placeholders ("{0}", "{1}", ...) of message templates.
#ifndef VELRUN_COMMON_TOKEN_REPLACER_H_
#define VELRUN_COMMON_TOKEN_REPLACER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/types.h"

namespace Core {

using Common::WString;

// Receives the plain texts and tokens of a text, in order.
class TokenAnalyzer {
 public:
  virtual ~TokenAnalyzer() = default;
  virtual void OnBegin() = 0;
  virtual void OnToken(const WString& token) = 0;
  virtual void OnText(const WString& text) = 0;
  virtual void OnEnd() = 0;
};

// What the scanner looks for. With an escape string, a token right after it is plain text (the
// escape string itself stays in the text).
struct TokenSpec {
  std::set<WString> tokens;
  WString escape;

  static TokenSpec Construct(std::set<WString> tokens, WString escape) {
    return TokenSpec{std::move(tokens), std::move(escape)};
  }
};

// Rebuilds the text with every known token replaced by its value; unknown tokens stay as they are.
class TokenReplacer : public TokenAnalyzer {
 public:
  TokenReplacer() = default;

  void SetToken(const WString& token, const WString& value) { tokens_[token] = value; }
  // Every token set so far, no escape string.
  TokenSpec GetTokenSpec() const;
  WString GetResult() const { return result_; }

  void OnBegin() override { result_.clear(); }
  void OnToken(const WString& token) override;
  void OnText(const WString& text) override { result_ += text; }
  void OnEnd() override {}

 private:
  std::map<WString, WString> tokens_;
  WString result_;
};

// Feeds `analyzer` with the texts and tokens of `text`. Where tokens overlap the longest wins. A
// spec holding the empty token throws Common::Error 0xE60001.
void AnalyzeTokens(const WString& text, const TokenSpec& spec, TokenAnalyzer& analyzer);

WString ReplaceToken(const WString& text, const WString& token, const WString& value);

// Fill "{0}", "{1}", "{2}" of a template. Narrow texts are widened byte by byte; a null narrow
// text gives an empty value; numbers are plain decimal.
WString FormatTokens(const WString& text, const char* v0);
WString FormatTokens(const WString& text, const WString& v0);
WString FormatTokens(const WString& text, const WString& v0, const WString& v1);
WString FormatTokens(const WString& text, const WString& v0, const WString& v1, const WString& v2);
WString FormatTokens(const WString& text, const std::string& v0);
WString FormatTokens(const WString& text, const std::string& v0, const std::string& v1);
WString FormatTokens(const WString& text, const WString& v0, const std::string& v1);
WString FormatTokens(const WString& text, unsigned int v0);
WString FormatTokens(const WString& text, int v0);

}  // namespace Core

#endif  // VELRUN_COMMON_TOKEN_REPLACER_H_
