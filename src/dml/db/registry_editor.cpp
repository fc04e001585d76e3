#include "dml/db/registry_editor.h"

namespace Dml {

int32_t RegistryEditor::NewSubject(const Common::Guid& subject) {
  int32_t id = registry_.NewSubject(subject);
  changes_.push_back(RegistryChange{RegistryChange::kNewSubject, id, subject, std::string()});
  return id;
}

int32_t RegistryEditor::NewPredicate(const std::string& predicate) {
  int32_t id = registry_.NewPredicate(predicate);
  changes_.push_back(RegistryChange{RegistryChange::kNewPredicate, id, Common::Guid(), predicate});
  return id;
}

bool RegistryEditor::MarkIndexed(const std::string& predicate) {
  if (registry_.ContainsIndexed(predicate)) return false;
  registry_.AddIndexed(predicate);
  changes_.push_back(RegistryChange{RegistryChange::kMarkedIndexed, 0, Common::Guid(), predicate});
  return true;
}

bool RegistryEditor::MarkOrdered(const std::string& predicate) {
  if (registry_.ContainsOrdered(predicate)) return false;
  registry_.AddOrdered(predicate);
  changes_.push_back(RegistryChange{RegistryChange::kMarkedOrdered, 0, Common::Guid(), predicate});
  return true;
}

void RegistryEditor::RemoveSubject(const Common::Guid& subject) {
  int32_t id = registry_.FindSubjectId(subject);
  if (id == 0) return;
  registry_.RemoveSubject(subject);
  changes_.push_back(RegistryChange{RegistryChange::kRemovedSubject, id, subject, std::string()});
}

void UndoRegistryChanges(IndexedPredicateRegistry& registry, const std::vector<RegistryChange>& changes) {
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    switch (change->kind) {
      case RegistryChange::kNewSubject:
        registry.RemoveSubject(change->subject);
        break;
      case RegistryChange::kNewPredicate:
        registry.RemovePredicate(change->id);
        break;
      case RegistryChange::kMarkedIndexed:
        registry.RemoveIndexed(change->predicate);
        break;
      case RegistryChange::kMarkedOrdered:
        registry.RemoveOrdered(change->predicate);
        break;
      case RegistryChange::kRemovedSubject:
        registry.RegisterSubject(change->id, change->subject);
        break;
    }
  }
}

}  // namespace Dml
