// Por::Flat::PredicateDictionary: interns predicate tokens, renders predicates to their text form
// and compiles them.
//
// Everything it hands out (tokens, texts, titles, compiled predicates) stays valid for the
// dictionary's life; nothing is removed before it is destroyed, and asking again for something it
// knows returns the known object, so memory grows only with distinct names and paths.
//
// Thread safety: every operation may be called from several threads at once. Lookups of known
// tokens and paths share a read lock; only new entries take the write lock.
#ifndef VELRUN_POR_FLAT_PREDICATE_DICTIONARY_H_
#define VELRUN_POR_FLAT_PREDICATE_DICTIONARY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "por/flat/predicate_token.h"
#include "por/flat/title.h"
#include "por/flat/tuple_predicate.h"
#include "por/name_ref.h"

namespace Por {
namespace Flat {

class PredicateDictionary final : public Common::NonCopyable {
 public:
  PredicateDictionary();
  ~PredicateDictionary() override;

  // The interned token of a unit's property or trait name, its name escaped. A name holding
  // "&dot;" or "&roof;" could not be told apart from "." and "^" and throws Common::Error 0xFA0001.
  const PredicateToken& PropertyToken(const NameRef& name);
  const PredicateToken& TraitToken(const NameRef& name);
  // This dictionary's token of the same kind and name (the name taken as it is).
  const PredicateToken& Intern(const PredicateToken& token);
  // The unescaped name of the token.
  const Title& TitleOf(const PredicateToken& token);
  // The text form; empty-named tokens contribute nothing.
  const std::string& Render(const TuplePredicate& predicate);
  // The predicate with every token interned, empty-named ones included. The same token sequence
  // gives the same compiled predicate.
  const CompliedPredicate& Compile(const TuplePredicate& predicate);

  // The process-wide dictionary, never destroyed.
  static PredicateDictionary& Global();

 private:
  // A name of a unit with its precomputed hash (NameRef's), as key of the name memo.
  struct NameKey {
    std::string_view text;
    uint32_t hash;
    bool operator==(const NameKey& o) const { return text == o.text; }
  };
  struct NameKeyHash {
    size_t operator()(const NameKey& k) const { return k.hash; }
  };
  struct NameEntry {
    const std::string* escaped = nullptr;
    const PredicateToken* property = nullptr;
    const PredicateToken* trait = nullptr;
  };
  struct TokenHash {
    size_t operator()(const PredicateToken* t) const { return t->Hash(); }
  };
  struct TokenEqual {
    bool operator()(const PredicateToken* a, const PredicateToken* b) const { return *a == *b; }
  };
  struct TextHash {
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  // An edge of the render or compile tree: (parent node, interned token).
  struct Edge {
    const void* parent;
    const PredicateToken* token;
    bool operator==(const Edge& o) const { return parent == o.parent && token == o.token; }
  };
  struct EdgeHash {
    size_t operator()(const Edge& e) const {
      return std::hash<const void*>()(e.parent) * 31 + e.token->Hash();
    }
  };
  struct RenderNode {
    std::string text;
  };
  struct CompileNode {
    const CompliedPredicate* compiled = nullptr;
  };

  class Renderer;
  class Compiler;

  const PredicateToken& NameToken(const NameRef& name, int kind);
  // Lookups that need the read lock at least; null when unknown.
  const PredicateToken* FindToken(const PredicateToken& token) const;
  // The rest need the write lock.
  const PredicateToken& InternLocked(const PredicateToken& token);
  const std::string& PoolText(std::string_view text);
  const Title& PoolTitle(std::string_view escaped);

  mutable std::shared_mutex mutex_;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, const std::string*, TextHash> text_index_;
  std::deque<Title> titles_;
  std::unordered_map<std::string_view, const Title*, TextHash> title_index_;
  std::deque<PredicateToken> tokens_;
  std::unordered_set<const PredicateToken*, TokenHash, TokenEqual> token_index_;
  std::deque<std::string> names_;
  std::unordered_map<NameKey, NameEntry, NameKeyHash> name_memo_;
  std::deque<RenderNode> render_nodes_;
  std::unordered_map<Edge, const RenderNode*, EdgeHash> render_edges_;
  std::deque<CompliedPredicate> compiled_;
  std::deque<CompileNode> compile_nodes_;
  std::unordered_map<Edge, CompileNode*, EdgeHash> compile_edges_;
};

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_PREDICATE_DICTIONARY_H_
