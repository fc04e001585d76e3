#include "por/flat/tuple_diff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "por/flat/value_type.h"

namespace Por {
namespace Flat {

namespace {

class TupleValueTypeExplorer final : public NullTupleVisitor {
 public:
  void Value(int type, const void*, size_t) override { this->type = type; }
  int type = kNoValueType;
};

class TupleTypeExplorer final : public NullTupleVisitor, public TokenProcessor {
 public:
  void Predicate(const TuplePredicate& predicate) override { predicate.LastToken(*this); }
  bool Process(const PredicateToken& token, bool) override {
    kind = token.Kind();
    return false;
  }
  int kind = 0;
};

// The next token of a predicate text at `pos` (just after its separator): its kind and name.
// False when the text has no more tokens; a trailing separator gives none.
bool NextToken(const std::string& text, size_t& pos, int& kind, std::string_view& name) {
  if (pos >= text.size()) return false;
  size_t end = pos;
  while (end < text.size() && text[end] != '.' && text[end] != '^') ++end;
  kind = text[pos - 1] == '.' ? PredicateToken::kProperty : PredicateToken::kTrait;
  name = std::string_view(text.data() + pos, end - pos);
  pos = end + 1;
  return true;
}

// The predicate order of two predicate texts, read in place (RenderedPredicate::Compare without
// the walk through processors).
int CompareTexts(const std::string& a, const std::string& b) {
  size_t pa = 1;
  size_t pb = 1;
  for (;;) {
    int ka = 0;
    int kb = 0;
    std::string_view na;
    std::string_view nb;
    const bool has_a = NextToken(a, pa, ka, na);
    const bool has_b = NextToken(b, pb, kb, nb);
    if (!has_a || !has_b) return has_a == has_b ? 0 : (has_a ? 1 : -1);
    const int order = PredicateToken::Compare(ka, na, kb, nb);
    if (order != 0) return order;
  }
}

// The old tuples, cloned, in predicate order (equal predicates in arrival order).
class OldTuples final : public NullTupleProcessor {
 public:
  explicit OldTuples(PredicateDictionary& dictionary) : dictionary_(dictionary) {}

  bool Process(const Tuple& tuple) override {
    clones.push_back(CloneTuple(tuple, dictionary_));
    return false;
  }

  // Sorts and indexes the runs. Rendered texts are interned, so one path is one text object.
  void Index() {
    std::stable_sort(clones.begin(), clones.end(), [](const auto& a, const auto& b) {
      const std::string& ta = a->GetPredicate().Text();
      const std::string& tb = b->GetPredicate().Text();
      return &ta != &tb && CompareTexts(ta, tb) < 0;
    });
    removed.assign(clones.size(), false);
    runs.reserve(clones.size());
    for (size_t i = 0; i < clones.size(); ++i) {
      auto inserted = runs.emplace(&clones[i]->GetPredicate().Text(), Run{i, 1});
      if (!inserted.second) ++inserted.first->second.count;
    }
  }

  struct Run {
    size_t first;
    size_t count;
  };

  // The clones of one long run by value, so that a long list does not cost a scan per element.
  struct ValueKey {
    int type;
    std::string_view bytes;
    bool operator==(const ValueKey& o) const { return type == o.type && bytes == o.bytes; }
  };
  struct ValueKeyHash {
    size_t operator()(const ValueKey& k) const {
      return std::hash<std::string_view>()(k.bytes) * 31 + static_cast<size_t>(k.type);
    }
  };
  using RunIndex = std::unordered_multimap<ValueKey, size_t, ValueKeyHash>;

  const RunIndex& IndexOf(const Run& run) {
    auto found = indexes_.find(run.first);
    if (found != indexes_.end()) return found->second;
    RunIndex& index = indexes_[run.first];
    index.reserve(run.count);
    for (size_t i = run.first; i < run.first + run.count; ++i) {
      const std::vector<uint8_t>& value = clones[i]->GetValue();
      index.emplace(ValueKey{clones[i]->GetType(),
                             std::string_view(reinterpret_cast<const char*>(value.data()), value.size())},
                    i);
    }
    return index;
  }

  std::vector<std::unique_ptr<TupleHolder>> clones;
  std::vector<bool> removed;
  std::unordered_map<const std::string*, Run> runs;

 private:
  PredicateDictionary& dictionary_;
  std::unordered_map<size_t, RunIndex> indexes_;
};

// Whether a clone has the subject and value of the tuple (the paths are known to be equal).
class SameContent final : public NullTupleVisitor {
 public:
  explicit SameContent(const TupleHolder& clone) : clone_(clone) {}
  void Subject(const Common::Guid& subject) override { subject_seen_ = subject; }
  void Value(int type, const void* data, size_t size) override {
    value_seen_ = true;
    type_ = type;
    same_value_ = clone_.GetType() == type && clone_.GetValue().size() == size &&
                  (size == 0 || std::memcmp(clone_.GetValue().data(), data, size) == 0);
  }
  bool Result() const {
    if (!(subject_seen_ == clone_.GetSubject())) return false;
    if (!value_seen_) return clone_.GetType() == kNoValueType && clone_.GetValue().empty();
    return same_value_;
  }

 private:
  const TupleHolder& clone_;
  Common::Guid subject_seen_;
  bool value_seen_ = false;
  int type_ = kNoValueType;
  bool same_value_ = false;
};

bool SameSubjectAndValue(const Tuple& tuple, const TupleHolder& clone) {
  SameContent same(clone);
  tuple.VisitSubject(same);
  tuple.VisitValue(same);
  return same.Result();
}

// Finds and removes the clone of a long run with the subject and value of a tuple.
class IndexedLookup final : public NullTupleVisitor {
 public:
  IndexedLookup(OldTuples& old, const OldTuples::RunIndex& index) : old_(old), index_(index) {}
  void Subject(const Common::Guid& subject) override { subject_ = subject; }
  void Value(int type, const void* data, size_t size) override {
    seen_ = true;
    found_ = Find(type, std::string_view(static_cast<const char*>(data), size));
  }
  // True when a clone was found (and removed).
  bool Finish() { return seen_ ? found_ : Find(kNoValueType, std::string_view()); }

 private:
  bool Find(int type, std::string_view bytes) {
    auto range = index_.equal_range(OldTuples::ValueKey{type, bytes});
    for (auto it = range.first; it != range.second; ++it) {
      const size_t i = it->second;
      if (!old_.removed[i] && old_.clones[i]->GetSubject() == subject_) {
        old_.removed[i] = true;
        return true;
      }
    }
    return false;
  }

  OldTuples& old_;
  const OldTuples::RunIndex& index_;
  Common::Guid subject_;
  bool seen_ = false;
  bool found_ = false;
};

// Runs of a multi-valued path up to this length are scanned; longer ones are looked up by value.
constexpr size_t kScannedRun = 8;

class Matcher final : public NullTupleProcessor {
 public:
  Matcher(OldTuples& old, TupleDiff& diff, PredicateDictionary& dictionary)
      : old_(old), diff_(diff), dictionary_(dictionary) {}

  bool Process(const Tuple& tuple) override {
    RenderedText text(dictionary_);
    tuple.VisitPredicate(text);
    auto run = old_.runs.find(text.text != nullptr ? text.text : &dictionary_.Render(HeadPredicate::Instance()));
    if (run == old_.runs.end()) {
      diff_.Added(tuple);
      return false;
    }
    const size_t begin = run->second.first;
    const size_t end = begin + run->second.count;
    const int type = TupleValueType(tuple);
    const bool multi_valued = LastTokenKind(tuple) == PredicateToken::kTrait || IsItemType(type);
    if (multi_valued && run->second.count > kScannedRun) {
      IndexedLookup lookup(old_, old_.IndexOf(run->second));
      tuple.VisitSubject(lookup);
      tuple.VisitValue(lookup);
      if (!lookup.Finish()) diff_.Added(tuple);
      return false;
    }
    for (size_t i = begin; i < end; ++i) {
      if (old_.removed[i]) continue;
      if (!multi_valued) {
        old_.removed[i] = true;
        if (!SameSubjectAndValue(tuple, *old_.clones[i])) diff_.Changed(tuple);
        return false;
      }
      if (SameSubjectAndValue(tuple, *old_.clones[i])) {
        old_.removed[i] = true;
        return false;
      }
    }
    diff_.Added(tuple);
    return false;
  }

 private:
  class RenderedText final : public NullTupleVisitor {
   public:
    explicit RenderedText(PredicateDictionary& dictionary) : dictionary_(dictionary) {}
    void Predicate(const TuplePredicate& predicate) override { text = &dictionary_.Render(predicate); }
    const std::string* text = nullptr;

   private:
    PredicateDictionary& dictionary_;
  };

  OldTuples& old_;
  TupleDiff& diff_;
  PredicateDictionary& dictionary_;
};

}  // namespace

int TupleValueType(const Tuple& tuple) {
  TupleValueTypeExplorer explorer;
  tuple.VisitValue(explorer);
  return explorer.type;
}

int LastTokenKind(const Tuple& tuple) {
  TupleTypeExplorer explorer;
  tuple.VisitPredicate(explorer);
  return explorer.kind;
}

void BuildTupleDiff(TupleCollection& old_tuples, TupleCollection& new_tuples, TupleDiff& diff,
                    PredicateDictionary& dictionary) {
  OldTuples old(dictionary);
  old_tuples.ForEach(old);
  old.Index();
  Matcher matcher(old, diff, dictionary);
  new_tuples.ForEach(matcher);
  for (size_t i = 0; i < old.clones.size(); ++i) {
    if (!old.removed[i]) diff.Removed(*old.clones[i]);
  }
}

}  // namespace Flat
}  // namespace Por
