// Por::Flat::PredicateToken: one step of a flat predicate, naming a property or a trait.
//
// A token views its name: either text it owns (after a copy of an owning token) or text held
// elsewhere (a dictionary pool, a predicate text, a caller's string) that must outlive it. Names
// are always escaped ("&dot;", "&roof;"); PredicateDictionary::TitleOf gives the plain name.
// Tokens are ordered by kind, then name length, then name bytes.
#ifndef VELRUN_POR_FLAT_PREDICATE_TOKEN_H_
#define VELRUN_POR_FLAT_PREDICATE_TOKEN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Por {

class Title;

namespace Flat {

class PredicateDictionary;

class PredicateToken {
 public:
  enum Kind : int { kProperty = 1, kTrait = 2 };

  // Views `name`, which must outlive the token.
  PredicateToken(std::string_view name, int kind) noexcept
      : name_(name.data()), length_(name.size()), kind_(kind), hash_(0) {}
  // A token that owns a copy of `name`.
  static PredicateToken Owning(std::string_view name, int kind);

  // The copy owns a copy of the owned text, or views the same outside text; it keeps kind and hash
  // and belongs to no dictionary.
  PredicateToken(const PredicateToken& other);
  PredicateToken& operator=(const PredicateToken& other);
  ~PredicateToken() = default;

  std::string_view Name() const { return std::string_view(name_, length_); }
  int Kind() const { return kind_; }
  bool IsProperty() const { return kind_ == kProperty; }
  // Computed once and cached (a computed 0 is computed again).
  uint32_t Hash() const;
  // The dictionary that interned this token, or null.
  const PredicateDictionary* Owner() const { return owner_; }

  // -1, 0 or 1: kind (property first), then name length, then name bytes as unsigned bytes.
  static int Compare(const PredicateToken& a, const PredicateToken& b) {
    return Compare(a.kind_, a.Name(), b.kind_, b.Name());
  }
  static int Compare(int kind_a, std::string_view a, int kind_b, std::string_view b);
  // The 32-bit fold of one token into a running hash: kind first, then every name byte.
  static uint32_t Fold(uint32_t seed, int kind, std::string_view name);

  // The property token "root" at the bottom of the rebuild stack.
  static const PredicateToken& Root();

 private:
  friend class PredicateDictionary;

  PredicateToken(std::string&& owned, int kind);

  std::string owned_;
  const char* name_;
  size_t length_;
  int kind_;
  mutable std::atomic<uint32_t> hash_;
  const PredicateDictionary* owner_ = nullptr;
  const Title* title_ = nullptr;
};

inline bool operator==(const PredicateToken& a, const PredicateToken& b) {
  return PredicateToken::Compare(a, b) == 0;
}
inline bool operator!=(const PredicateToken& a, const PredicateToken& b) { return !(a == b); }

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_PREDICATE_TOKEN_H_
