// Dml::RegistryEditor: the one door through which a version-2 tuple store and its writers and
// query preparation change the shared id registry (new subject and predicate ids, indexed and
// ordered marks, forgotten subjects). Every change is also logged, in order, so that a transaction
// that does not commit can be told what it changed.
#ifndef VELRUN_DML_DB_REGISTRY_EDITOR_H_
#define VELRUN_DML_DB_REGISTRY_EDITOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/guid.h"
#include "dml/sql/id_registry.h"

namespace Dml {

struct RegistryChange {
  enum Kind { kNewSubject, kNewPredicate, kMarkedIndexed, kMarkedOrdered, kRemovedSubject };
  Kind kind;
  int32_t id;             // the subject's or predicate's id; 0 for marks
  Common::Guid subject;   // subjects only
  std::string predicate;  // predicates and marks
};

class RegistryEditor : public Common::NonCopyable {
 public:
  // The registry is borrowed and outlives the editor.
  explicit RegistryEditor(IndexedPredicateRegistry& registry) : registry_(registry) {}

  IndexedPredicateRegistry& Registry() const { return registry_; }

  int32_t NewSubject(const Common::Guid& subject);
  // The predicate's text (as its dictionary renders it).
  int32_t NewPredicate(const std::string& predicate);
  // Each returns whether the mark is new.
  bool MarkIndexed(const std::string& predicate);
  bool MarkOrdered(const std::string& predicate);
  void RemoveSubject(const Common::Guid& subject);

  const std::vector<RegistryChange>& Changes() const { return changes_; }
  void ClearChanges() { changes_.clear(); }
  // The log, which starts afresh.
  std::vector<RegistryChange> TakeChanges() { return std::move(changes_); }

 private:
  IndexedPredicateRegistry& registry_;
  std::vector<RegistryChange> changes_;
};

// Takes back the changes, newest first, so that the registry is as it was before them.
void UndoRegistryChanges(IndexedPredicateRegistry& registry, const std::vector<RegistryChange>& changes);

}  // namespace Dml

#endif  // VELRUN_DML_DB_REGISTRY_EDITOR_H_
