#include "por/flat/tuple_predicate.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "por/module_error.h"

namespace Por {
namespace Flat {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/flat/tuple_predicate.cpp");

struct TokenRef {
  int kind;
  std::string_view name;
};

// The tokens of one predicate, on the stack for the usual depths.
class TokenList final : public TokenProcessor {
 public:
  bool Process(const PredicateToken& token, bool) override {
    TokenRef ref{token.Kind(), token.Name()};
    if (size_ < kInline) {
      inline_[size_] = ref;
    } else {
      if (size_ == kInline) overflow_.assign(inline_, inline_ + kInline);
      overflow_.push_back(ref);
    }
    ++size_;
    return false;
  }
  size_t Size() const { return size_; }
  const TokenRef& operator[](size_t i) const { return size_ <= kInline ? inline_[i] : overflow_[i]; }

 private:
  static constexpr size_t kInline = 24;
  TokenRef inline_[kInline];
  std::vector<TokenRef> overflow_;
  size_t size_ = 0;
};

// Compares the walked predicate, token by token, with a collected one.
class TokenListComparer final : public TokenProcessor {
 public:
  explicit TokenListComparer(const TokenList& other) : other_(other) {}
  bool Process(const PredicateToken& token, bool) override {
    if (index_ >= other_.Size()) {
      result_ = 1;
      return true;
    }
    const TokenRef& o = other_[index_++];
    result_ = PredicateToken::Compare(token.Kind(), token.Name(), o.kind, o.name);
    return result_ != 0;
  }
  int Result() const { return result_ != 0 ? result_ : (index_ < other_.Size() ? -1 : 0); }

 private:
  const TokenList& other_;
  size_t index_ = 0;
  int result_ = 0;
};

// Passes the head's tokens on as not being the last.
class NotLastForwarder final : public TokenProcessor {
 public:
  explicit NotLastForwarder(TokenProcessor& target) : target_(target) {}
  bool Process(const PredicateToken& token, bool) override { return target_.Process(token, true); }

 private:
  TokenProcessor& target_;
};

class HashFolder final : public TokenProcessor {
 public:
  bool Process(const PredicateToken& token, bool) override {
    seed = PredicateToken::Fold(seed, token.Kind(), token.Name());
    return false;
  }
  uint32_t seed = 0;
};

class StopAtOnce final : public TokenProcessor {
 public:
  bool Process(const PredicateToken&, bool) override { return true; }
};

bool IsSeparator(char c) { return c == '.' || c == '^'; }

int KindOfSeparator(char c) { return c == '.' ? PredicateToken::kProperty : PredicateToken::kTrait; }

}  // namespace

int TuplePredicate::CompareWithComposite(const TuplePredicate& head, const PredicateToken& last) const {
  CompositePredicate composite(head, last);
  return Compare(composite);
}

int TuplePredicate::Compare(const TuplePredicate& other) const {
  TokenList tokens;
  other.ForEachToken(tokens);
  TokenListComparer comparer(tokens);
  ForEachToken(comparer);
  return comparer.Result();
}

const HeadPredicate& HeadPredicate::Instance() {
  static const HeadPredicate head;
  return head;
}

bool CompositePredicate::ForEachToken(TokenProcessor& processor) const {
  NotLastForwarder forwarder(processor);
  if (head_.ForEachToken(forwarder)) return true;
  return processor.Process(last_, false);
}

bool RangedPredicate::ForEachToken(TokenProcessor& processor) const {
  for (const PredicateToken* const* it = begin_; it != end_; ++it) {
    if (processor.Process(**it, it + 1 != end_)) return true;
  }
  return false;
}

bool RangedPredicate::LastToken(TokenProcessor& processor) const {
  if (begin_ == end_) return false;
  return processor.Process(*end_[-1], false);
}

CompliedPredicate::CompliedPredicate(std::vector<const PredicateToken*> tokens) : tokens_(std::move(tokens)) {
  SetRange(tokens_.data(), tokens_.data() + tokens_.size());
}

RenderedPredicate::RenderedPredicate(const std::string& text) : text_(text) {
  if (text.empty()) return;
  if (!IsSeparator(text[0])) {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorPathBadStart, Common::WidenBytes(text));
  }
  if (text.size() == 1) {
    throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorPathEmptyToken, Common::WidenBytes(text));
  }
}

bool RenderedPredicate::ForEachToken(TokenProcessor& processor) const {
  const size_t length = text_.size();
  const char* data = text_.data();
  size_t position = 1;
  while (position < length) {
    size_t end = position;
    while (end < length && !IsSeparator(data[end])) ++end;
    PredicateToken token(std::string_view(data + position, end - position), KindOfSeparator(data[position - 1]));
    if (processor.Process(token, end < length)) return true;
    position = end + 1;
  }
  return false;
}

bool RenderedPredicate::LastToken(TokenProcessor& processor) const {
  if (text_.empty()) return false;
  size_t p = text_.find_last_of(".^");
  PredicateToken token(std::string_view(text_.data() + p + 1, text_.size() - p - 1), KindOfSeparator(text_[p]));
  return processor.Process(token, false);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
  return text;
}

std::string EscapeName(const std::string& name) {
  if (name.find_first_of(".^") == std::string::npos) return name;
  return ReplaceAll(ReplaceAll(name, ".", "&dot;"), "^", "&roof;");
}

std::string UnescapeName(const std::string& name) {
  if (name.find('&') == std::string::npos) return name;
  return ReplaceAll(ReplaceAll(name, "&dot;", "."), "&roof;", "^");
}

bool HoldsEscapeSequence(const char* name) {
  const char* amp = std::strchr(name, '&');  // names rarely hold one: one scan settles most
  return amp != nullptr && (std::strstr(amp, "&dot;") != nullptr || std::strstr(amp, "&roof;") != nullptr);
}

bool IsEmptyPredicate(const TuplePredicate& predicate) {
  StopAtOnce stop;
  return !predicate.LastToken(stop);
}

size_t PredicateHash(const TuplePredicate& predicate) {
  HashFolder folder;
  predicate.ForEachToken(folder);
  return folder.seed;
}

bool PredicatesEqual(const TuplePredicate& a, const TuplePredicate& b) { return a.Compare(b) == 0; }

}  // namespace Flat
}  // namespace Por
