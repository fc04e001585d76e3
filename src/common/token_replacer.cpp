#include "common/token_replacer.h"

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"

namespace Core {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("common/token_replacer.cpp");
constexpr uint32_t kErrorEmptyToken = 0xE60001;

// Splits the text; tokens are tried greatest first, so of two tokens where one is a prefix of the
// other the longer one wins.
void Scan(const WString& text, const std::set<WString>& tokens, TokenAnalyzer& analyzer) {
  if (tokens.count(WString()) != 0) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorEmptyToken,
                                        Common::MessageCatalogue::Wide(Common::Msg::EmptyTokensNotAllowed));
  }
  size_t pending = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const WString* match = nullptr;
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
      if (text.compare(pos, it->size(), *it) == 0) {
        match = &*it;
        break;
      }
    }
    if (match == nullptr) {
      ++pos;
      continue;
    }
    analyzer.OnText(text.substr(pending, pos - pending));
    analyzer.OnToken(*match);
    pos += match->size();
    pending = pos;
  }
  // An empty text reports nothing between OnBegin and OnEnd.
  if (!text.empty()) analyzer.OnText(text.substr(pending));
}

// Sits between the scanner and the analyzer when the token set has an escape string.
class EscapeAwareAnalyzer : public TokenAnalyzer {
 public:
  EscapeAwareAnalyzer(TokenAnalyzer& analyzer, const WString& escape) : analyzer_(analyzer), escape_(escape) {}

  void OnBegin() override { analyzer_.OnBegin(); }

  void OnToken(const WString& token) override {
    token_seen_ = true;
    if (token == escape_) {
      pending_ += token;
      escaped_ = !escaped_;
    } else if (escaped_) {
      pending_ += token;
      escaped_ = false;
    } else {
      analyzer_.OnText(pending_);
      pending_.clear();
      analyzer_.OnToken(token);
    }
  }

  void OnText(const WString& text) override {
    if (text.empty()) return;
    pending_ += text;
    escaped_ = false;
  }

  void OnEnd() override {
    if (!pending_.empty() || token_seen_) analyzer_.OnText(pending_);
    analyzer_.OnEnd();
  }

 private:
  TokenAnalyzer& analyzer_;
  const WString& escape_;
  WString pending_;
  bool token_seen_ = false;
  bool escaped_ = false;
};

void Run(const WString& text, const std::set<WString>& tokens, TokenAnalyzer& analyzer) {
  analyzer.OnBegin();
  if (tokens.empty())
    analyzer.OnText(text);
  else
    Scan(text, tokens, analyzer);
  analyzer.OnEnd();
}

WString Widen(const char* text) { return text != nullptr ? Common::WidenBytes(text) : WString(); }

WString Format(const WString& text, std::initializer_list<WString> values) {
  static const WString kPlaceholders[] = {u"{0}", u"{1}", u"{2}"};
  TokenReplacer replacer;
  size_t i = 0;
  for (const WString& value : values) replacer.SetToken(kPlaceholders[i++], value);
  AnalyzeTokens(text, replacer.GetTokenSpec(), replacer);
  return replacer.GetResult();
}

}  // namespace

TokenSpec TokenReplacer::GetTokenSpec() const {
  TokenSpec spec;
  for (const auto& entry : tokens_) spec.tokens.insert(spec.tokens.end(), entry.first);
  return spec;
}

void TokenReplacer::OnToken(const WString& token) {
  auto it = tokens_.find(token);
  result_ += it != tokens_.end() ? it->second : token;
}

void AnalyzeTokens(const WString& text, const TokenSpec& spec, TokenAnalyzer& analyzer) {
  if (spec.escape.empty()) {
    Run(text, spec.tokens, analyzer);
    return;
  }
  std::set<WString> tokens = spec.tokens;
  tokens.insert(spec.escape);
  EscapeAwareAnalyzer escaping(analyzer, spec.escape);
  Run(text, tokens, escaping);
}

WString ReplaceToken(const WString& text, const WString& token, const WString& value) {
  TokenReplacer replacer;
  replacer.SetToken(token, value);
  AnalyzeTokens(text, replacer.GetTokenSpec(), replacer);
  return replacer.GetResult();
}

WString FormatTokens(const WString& text, const char* v0) { return Format(text, {Widen(v0)}); }
WString FormatTokens(const WString& text, const WString& v0) { return Format(text, {v0}); }
WString FormatTokens(const WString& text, const WString& v0, const WString& v1) { return Format(text, {v0, v1}); }
WString FormatTokens(const WString& text, const WString& v0, const WString& v1, const WString& v2) {
  return Format(text, {v0, v1, v2});
}
WString FormatTokens(const WString& text, const std::string& v0) { return Format(text, {Common::WidenBytes(v0)}); }
WString FormatTokens(const WString& text, const std::string& v0, const std::string& v1) {
  return Format(text, {Common::WidenBytes(v0), Common::WidenBytes(v1)});
}
WString FormatTokens(const WString& text, const WString& v0, const std::string& v1) {
  return Format(text, {v0, Common::WidenBytes(v1)});
}
WString FormatTokens(const WString& text, unsigned int v0) { return Format(text, {Common::DecimalWText(v0)}); }
WString FormatTokens(const WString& text, int v0) {
  return Format(text, {Common::WidenBytes(Common::SignedDecimalText(v0))});
}

}  // namespace Core
