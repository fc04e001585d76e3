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

}  // namespace Dml
