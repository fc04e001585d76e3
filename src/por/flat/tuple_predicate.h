// Flat predicates: the path from a unit's root to one fact, as a sequence of tokens.
//
// Every form orders, hashes and compares alike; only where its tokens live differs:
//   HeadPredicate       no tokens: the root predicate;
//   CompositePredicate  a borrowed head and a borrowed last token, built on the stack during walks;
//   RangedPredicate     a borrowed [begin, end) range of token pointers;
//   CompliedPredicate   a ranged predicate owning its vector of interned tokens (made by a dictionary);
//   RenderedPredicate   a borrowed text such as ".a^t", cut into tokens on demand.
// The text form: each token is "." (property) or "^" (trait) and its escaped name; EscapeName
// writes "." as "&dot;" and "^" as "&roof;", and "&" itself stays as it is.
#ifndef VELRUN_POR_FLAT_TUPLE_PREDICATE_H_
#define VELRUN_POR_FLAT_TUPLE_PREDICATE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "common/types.h"
#include "por/flat/predicate_token.h"

namespace Por {
namespace Flat {

class TokenProcessor {
 public:
  virtual ~TokenProcessor() = default;
  // `more_follow` is false for the predicate's last token. Returns true to stop the walk.
  virtual bool Process(const PredicateToken& token, bool more_follow) = 0;
};

class TuplePredicate : public Common::NonCopyable {
 public:
  // Hands every token, first to last; true when the processor stopped the walk.
  virtual bool ForEachToken(TokenProcessor& processor) const = 0;
  // Hands the final token (flag false) and returns the processor's answer; false when empty.
  virtual bool LastToken(TokenProcessor& processor) const = 0;
  // The order of this predicate against the composite of `head` and `last`.
  virtual int CompareWithComposite(const TuplePredicate& head, const PredicateToken& last) const;
  // -1, 0 or 1: token by token; a proper prefix orders first.
  virtual int Compare(const TuplePredicate& other) const;
};

class HeadPredicate final : public TuplePredicate {
 public:
  bool ForEachToken(TokenProcessor&) const override { return false; }
  bool LastToken(TokenProcessor&) const override { return false; }
  static const HeadPredicate& Instance();
};

class CompositePredicate final : public TuplePredicate {
 public:
  // Both are borrowed and must outlive the predicate.
  CompositePredicate(const TuplePredicate& head, const PredicateToken& last) : head_(head), last_(last) {}
  bool ForEachToken(TokenProcessor& processor) const override;
  bool LastToken(TokenProcessor& processor) const override { return processor.Process(last_, false); }
  const TuplePredicate& Head() const { return head_; }
  const PredicateToken& Last() const { return last_; }

 private:
  const TuplePredicate& head_;
  const PredicateToken& last_;
};

class RangedPredicate : public TuplePredicate {
 public:
  RangedPredicate(const PredicateToken* const* begin, const PredicateToken* const* end)
      : begin_(begin), end_(end) {}
  bool ForEachToken(TokenProcessor& processor) const override;
  bool LastToken(TokenProcessor& processor) const override;
  size_t Size() const { return static_cast<size_t>(end_ - begin_); }
  const PredicateToken* const* begin() const { return begin_; }
  const PredicateToken* const* end() const { return end_; }

 protected:
  RangedPredicate() : begin_(nullptr), end_(nullptr) {}
  void SetRange(const PredicateToken* const* begin, const PredicateToken* const* end) {
    begin_ = begin;
    end_ = end;
  }

 private:
  const PredicateToken* const* begin_;
  const PredicateToken* const* end_;
};

// The interned tokens of a compiled predicate; made and kept by a PredicateDictionary.
class CompliedPredicate final : public RangedPredicate {
 public:
  explicit CompliedPredicate(std::vector<const PredicateToken*> tokens);

 private:
  std::vector<const PredicateToken*> tokens_;
};

class RenderedPredicate final : public TuplePredicate {
 public:
  // Views `text`, which must outlive the predicate. Throws Common::Error 0xFA0001 for a non-empty
  // text that does not begin with "." or "^", or that is a lone separator.
  explicit RenderedPredicate(const std::string& text);
  bool ForEachToken(TokenProcessor& processor) const override;
  bool LastToken(TokenProcessor& processor) const override;
  const std::string& Text() const { return text_; }

 private:
  const std::string& text_;
};

// Replaces every `from` by `to`, scanning on after each inserted text.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);
std::string EscapeName(const std::string& name);
std::string UnescapeName(const std::string& name);
// Whether the name holds "&dot;" or "&roof;", so that escaping it could not be undone.
bool HoldsEscapeSequence(const char* name);

bool IsEmptyPredicate(const TuplePredicate& predicate);
// Folds every token, kind then name bytes, into one 32-bit running hash starting at 0.
size_t PredicateHash(const TuplePredicate& predicate);
bool PredicatesEqual(const TuplePredicate& a, const TuplePredicate& b);

// Hash and equality functors for containers keyed by predicates.
struct PredicateHasher {
  size_t operator()(const TuplePredicate* p) const { return PredicateHash(*p); }
};
struct PredicateEquality {
  bool operator()(const TuplePredicate* a, const TuplePredicate* b) const { return PredicatesEqual(*a, *b); }
};

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_TUPLE_PREDICATE_H_
