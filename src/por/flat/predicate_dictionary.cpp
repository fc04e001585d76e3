#include "por/flat/predicate_dictionary.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "por/module_error.h"

namespace Por {
namespace Flat {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/flat/predicate_dictionary.cpp");
}  // namespace

// Walks a predicate down the render tree. In lookup mode (read lock) it stops at the first
// unknown token or edge; in create mode (write lock) it adds them.
class PredicateDictionary::Renderer final : public TokenProcessor {
 public:
  Renderer(PredicateDictionary& dictionary, bool create)
      : dictionary_(dictionary), create_(create), node_(&dictionary.render_nodes_.front()) {}

  bool Process(const PredicateToken& token, bool) override {
    if (token.Name().empty()) return false;
    const PredicateToken* interned = token.Owner() == &dictionary_
                                         ? &token
                                         : (create_ ? &dictionary_.InternLocked(token) : dictionary_.FindToken(token));
    if (interned == nullptr) return missed = true;
    auto found = dictionary_.render_edges_.find(Edge{node_, interned});
    if (found != dictionary_.render_edges_.end()) {
      node_ = found->second;
      return false;
    }
    if (!create_) return missed = true;
    std::string text;
    text.reserve(node_->text.size() + 1 + interned->Name().size());
    text += node_->text;
    text += interned->IsProperty() ? '.' : '^';
    text += interned->Name();
    dictionary_.render_nodes_.push_back(RenderNode{std::move(text)});
    const RenderNode* child = &dictionary_.render_nodes_.back();
    dictionary_.render_edges_.emplace(Edge{node_, interned}, child);
    node_ = child;
    return false;
  }

  const std::string& Text() const { return node_->text; }
  bool missed = false;

 private:
  PredicateDictionary& dictionary_;
  const bool create_;
  const RenderNode* node_;
};

// The same over the compile tree, which keeps empty-named tokens.
class PredicateDictionary::Compiler final : public TokenProcessor {
 public:
  Compiler(PredicateDictionary& dictionary, bool create)
      : dictionary_(dictionary), create_(create), node_(&dictionary.compile_nodes_.front()) {}

  bool Process(const PredicateToken& token, bool) override {
    const PredicateToken* interned = token.Owner() == &dictionary_
                                         ? &token
                                         : (create_ ? &dictionary_.InternLocked(token) : dictionary_.FindToken(token));
    if (interned == nullptr) return missed = true;
    if (create_) tokens_.push_back(interned);
    auto found = dictionary_.compile_edges_.find(Edge{node_, interned});
    if (found != dictionary_.compile_edges_.end()) {
      node_ = found->second;
      return false;
    }
    if (!create_) return missed = true;
    dictionary_.compile_nodes_.emplace_back();
    CompileNode* child = &dictionary_.compile_nodes_.back();
    dictionary_.compile_edges_.emplace(Edge{node_, interned}, child);
    node_ = child;
    return false;
  }

  // The compiled predicate of the path walked; in lookup mode null when it has none yet.
  const CompliedPredicate* Result() {
    if (node_->compiled == nullptr && create_) {
      dictionary_.compiled_.emplace_back(std::move(tokens_));
      node_->compiled = &dictionary_.compiled_.back();
    }
    return node_->compiled;
  }
  bool missed = false;

 private:
  PredicateDictionary& dictionary_;
  const bool create_;
  CompileNode* node_;
  std::vector<const PredicateToken*> tokens_;
};

PredicateDictionary::PredicateDictionary() : token_index_(11) {
  token_index_.max_load_factor(1.0f);
  render_nodes_.push_back(RenderNode());
  compile_nodes_.emplace_back();
}

PredicateDictionary::~PredicateDictionary() = default;

PredicateDictionary& PredicateDictionary::Global() {
  static PredicateDictionary* const global = new PredicateDictionary();
  return *global;
}

const PredicateToken& PredicateDictionary::PropertyToken(const NameRef& name) {
  return NameToken(name, PredicateToken::kProperty);
}

const PredicateToken& PredicateDictionary::TraitToken(const NameRef& name) {
  return NameToken(name, PredicateToken::kTrait);
}

const PredicateToken& PredicateDictionary::NameToken(const NameRef& name, int kind) {
  const NameKey key{std::string_view(name.GetText()), name.GetHash()};
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto found = name_memo_.find(key);
    if (found != name_memo_.end()) {
      const PredicateToken* token = kind == PredicateToken::kProperty ? found->second.property : found->second.trait;
      if (token != nullptr) return *token;
    }
  }
  if (HoldsEscapeSequence(name.GetText())) {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::FlatNameHoldsEscape, name.ToWString());
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  auto found = name_memo_.find(key);
  if (found == name_memo_.end()) {
    names_.emplace_back(key.text);
    found = name_memo_.emplace(NameKey{names_.back(), key.hash}, NameEntry()).first;
  }
  NameEntry& entry = found->second;
  const PredicateToken*& slot = kind == PredicateToken::kProperty ? entry.property : entry.trait;
  if (slot == nullptr) {
    if (entry.escaped == nullptr) entry.escaped = &PoolText(EscapeName(std::string(key.text)));
    slot = &InternLocked(Flat::PredicateToken(*entry.escaped, kind));
  }
  return *slot;
}

const PredicateToken* PredicateDictionary::FindToken(const PredicateToken& token) const {
  auto found = token_index_.find(&token);
  return found == token_index_.end() ? nullptr : *found;
}

const PredicateToken& PredicateDictionary::Intern(const PredicateToken& token) {
  if (token.Owner() == this) return token;
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (const PredicateToken* found = FindToken(token)) return *found;
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  return InternLocked(token);
}

const PredicateToken& PredicateDictionary::InternLocked(const PredicateToken& token) {
  if (token.Owner() == this) return token;
  if (const PredicateToken* found = FindToken(token)) return *found;
  const std::string& text = PoolText(token.Name());
  tokens_.emplace_back(std::string_view(text), token.Kind());
  PredicateToken& interned = tokens_.back();
  interned.Hash();
  interned.owner_ = this;
  interned.title_ = &PoolTitle(text);
  token_index_.insert(&interned);
  return interned;
}

const std::string& PredicateDictionary::PoolText(std::string_view text) {
  auto found = text_index_.find(text);
  if (found != text_index_.end()) return *found->second;
  texts_.emplace_back(text);
  const std::string& pooled = texts_.back();
  text_index_.emplace(std::string_view(pooled), &pooled);
  return pooled;
}

const Title& PredicateDictionary::PoolTitle(std::string_view escaped) {
  std::string plain = UnescapeName(std::string(escaped));
  // A name ends at a zero byte, so the title does too.
  std::string_view key(plain.data(), std::strlen(plain.c_str()));
  auto found = title_index_.find(key);
  if (found != title_index_.end()) return *found->second;
  titles_.emplace_back(key);
  const Title& title = titles_.back();
  title_index_.emplace(std::string_view(title.GetText()), &title);
  return title;
}

const Title& PredicateDictionary::TitleOf(const PredicateToken& token) {
  if (token.Owner() == this) return *token.title_;
  return *Intern(token).title_;
}

const std::string& PredicateDictionary::Render(const TuplePredicate& predicate) {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    Renderer renderer(*this, false);
    predicate.ForEachToken(renderer);
    if (!renderer.missed) return renderer.Text();
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  Renderer renderer(*this, true);
  predicate.ForEachToken(renderer);
  return renderer.Text();
}

const CompliedPredicate& PredicateDictionary::Compile(const TuplePredicate& predicate) {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    Compiler compiler(*this, false);
    predicate.ForEachToken(compiler);
    if (!compiler.missed) {
      if (const CompliedPredicate* compiled = compiler.Result()) return *compiled;
    }
  }
  std::unique_lock<std::shared_mutex> lock(mutex_);
  Compiler compiler(*this, true);
  predicate.ForEachToken(compiler);
  return *compiler.Result();
}

}  // namespace Flat
}  // namespace Por
