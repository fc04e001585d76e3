#include "dml/sql/id_registry.h"

#include <algorithm>
#include <cstring>

namespace Dml {
namespace {

// Renders the predicate a tuple shows and looks its text up in a set.
class PresenseCheck final : public Por::Flat::NullTupleVisitor {
 public:
  PresenseCheck(Por::Flat::PredicateDictionary& dictionary, const std::set<std::string>& set)
      : dictionary_(dictionary), set_(set) {}
  void Predicate(const Por::Flat::TuplePredicate& predicate) override {
    found = set_.count(dictionary_.Render(predicate)) != 0;
  }
  bool found = false;

 private:
  Por::Flat::PredicateDictionary& dictionary_;
  const std::set<std::string>& set_;
};

}  // namespace

size_t IndexedPredicateRegistry::GuidHash::operator()(const Common::Guid& guid) const {
  uint8_t bytes[16];
  guid.ToBytes(bytes);
  uint64_t a, b;
  std::memcpy(&a, bytes, 8);
  std::memcpy(&b, bytes + 8, 8);
  return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
}

IndexedPredicateRegistry::IndexedPredicateRegistry(Por::Flat::PredicateDictionary& dictionary)
    : dictionary_(dictionary) {}

void IndexedPredicateRegistry::RegisterSubject(int32_t id, const Common::Guid& subject) {
  subject_ids_.emplace(subject, id);
  subjects_[id] = subject;
  highest_subject_ = std::max(highest_subject_, id);
}

void IndexedPredicateRegistry::RegisterPredicate(int32_t id, const std::string& predicate) {
  const Por::Flat::CompliedPredicate& interned = InternPredicate(predicate);
  predicate_ids_.emplace(&interned, id);
  predicates_[id] = &interned;
  highest_predicate_ = std::max(highest_predicate_, id);
}

int32_t IndexedPredicateRegistry::NewSubject(const Common::Guid& subject) {
  int32_t id = highest_subject_ + 1;
  RegisterSubject(id, subject);
  return id;
}

int32_t IndexedPredicateRegistry::NewPredicate(const std::string& predicate) {
  const Por::Flat::CompliedPredicate& interned = InternPredicate(predicate);
  int32_t id = highest_predicate_ + 1;
  predicate_ids_.emplace(&interned, id);
  predicates_[id] = &interned;
  highest_predicate_ = id;
  return id;
}

int32_t IndexedPredicateRegistry::FindSubjectId(const Common::Guid& subject) const {
  auto it = subject_ids_.find(subject);
  return it == subject_ids_.end() ? 0 : it->second;
}

int32_t IndexedPredicateRegistry::FindPredicateId(const Por::Flat::TuplePredicate& predicate) const {
  auto it = predicate_ids_.find(&predicate);
  return it == predicate_ids_.end() ? 0 : it->second.id;
}

IndexedPredicateRegistry::PredicateMarks IndexedPredicateRegistry::FindPredicate(
    const Por::Flat::TuplePredicate& predicate) const {
  auto it = predicate_ids_.find(&predicate);
  if (it == predicate_ids_.end()) {
    const std::string& text = dictionary_.Render(predicate);
    return {0, indexed_.count(text) != 0, ordered_.count(text) != 0};
  }
  const PredicateEntry& entry = it->second;
  if (entry.marks_version != marks_version_) {
    const std::string& text = dictionary_.Render(*it->first);
    entry.indexed = indexed_.count(text) != 0;
    entry.ordered = ordered_.count(text) != 0;
    entry.marks_version = marks_version_;
  }
  return {entry.id, entry.indexed, entry.ordered};
}

int32_t IndexedPredicateRegistry::FindPredicateId(const std::string& predicate) const {
  Por::Flat::RenderedPredicate rendered(predicate);
  return FindPredicateId(rendered);
}

const Common::Guid* IndexedPredicateRegistry::FindSubjectById(int32_t id) const {
  auto it = subjects_.find(id);
  return it == subjects_.end() ? nullptr : &it->second;
}

const Por::Flat::CompliedPredicate* IndexedPredicateRegistry::FindPredicateById(int32_t id) const {
  auto it = predicates_.find(id);
  return it == predicates_.end() ? nullptr : it->second;
}

void IndexedPredicateRegistry::RemoveSubject(const Common::Guid& subject) {
  auto it = subject_ids_.find(subject);
  if (it == subject_ids_.end() || it->second == 0) return;
  subjects_.erase(it->second);
  subject_ids_.erase(it);
}

void IndexedPredicateRegistry::RemovePredicate(int32_t id) {
  auto it = predicates_.find(id);
  if (it == predicates_.end()) return;
  auto named = predicate_ids_.find(it->second);
  if (named != predicate_ids_.end() && named->second.id == id) predicate_ids_.erase(named);
  predicates_.erase(it);
}

const Por::Flat::CompliedPredicate& IndexedPredicateRegistry::InternPredicate(const std::string& predicate) {
  Por::Flat::RenderedPredicate rendered(predicate);
  return dictionary_.Compile(rendered);
}

bool IndexedPredicateRegistry::Contains(const std::set<std::string>& set, const Por::Flat::Tuple& tuple) const {
  PresenseCheck check(dictionary_, set);
  tuple.VisitPredicate(check);
  return check.found;
}

bool IndexedPredicateRegistry::IsIndexed(const Por::Flat::Tuple& tuple) const { return Contains(indexed_, tuple); }
bool IndexedPredicateRegistry::IsOrdered(const Por::Flat::Tuple& tuple) const { return Contains(ordered_, tuple); }

}  // namespace Dml
