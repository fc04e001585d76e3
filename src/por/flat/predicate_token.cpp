#include "por/flat/predicate_token.h"

#include <cstring>
#include <utility>

namespace Por {
namespace Flat {

namespace {
constexpr uint32_t kGolden = 0x9e3779b9u;
}  // namespace

PredicateToken::PredicateToken(std::string&& owned, int kind)
    : owned_(std::move(owned)), name_(nullptr), length_(0), kind_(kind), hash_(0) {
  name_ = owned_.data();
  length_ = owned_.size();
}

PredicateToken PredicateToken::Owning(std::string_view name, int kind) {
  return PredicateToken(std::string(name), kind);
}

PredicateToken::PredicateToken(const PredicateToken& other)
    : owned_(other.owned_),
      name_(other.owned_.empty() ? other.name_ : owned_.data()),
      length_(other.length_),
      kind_(other.kind_),
      hash_(other.hash_.load(std::memory_order_relaxed)) {}

PredicateToken& PredicateToken::operator=(const PredicateToken& other) {
  if (this == &other) return *this;
  owned_ = other.owned_;
  name_ = other.owned_.empty() ? other.name_ : owned_.data();
  length_ = other.length_;
  kind_ = other.kind_;
  hash_.store(other.hash_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  owner_ = nullptr;
  title_ = nullptr;
  return *this;
}

uint32_t PredicateToken::Hash() const {
  uint32_t h = hash_.load(std::memory_order_relaxed);
  if (h == 0) {
    h = Fold(0, kind_, Name());
    hash_.store(h, std::memory_order_relaxed);
  }
  return h;
}

int PredicateToken::Compare(int kind_a, std::string_view a, int kind_b, std::string_view b) {
  if (kind_a != kind_b) return kind_a < kind_b ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.empty() ? 0 : std::memcmp(a.data(), b.data(), a.size());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint32_t PredicateToken::Fold(uint32_t seed, int kind, std::string_view name) {
  seed ^= static_cast<uint32_t>(kind) + kGolden + (seed << 6) + (seed >> 2);
  for (unsigned char b : name) seed ^= b + kGolden + (seed << 6) + (seed >> 2);
  return seed;
}

const PredicateToken& PredicateToken::Root() {
  static const PredicateToken* const root = [] {
    auto* token = new PredicateToken(std::string_view("root"), kProperty);
    token->Hash();
    return token;
  }();
  return *root;
}

}  // namespace Flat
}  // namespace Por
