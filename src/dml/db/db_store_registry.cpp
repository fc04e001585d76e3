#include "dml/db/db_store_registry.h"

#include <utility>

namespace Dml {

void DbStoreRegistry::Prepare(TupleStore& tuple_store, Data::Connection& connection) {
  Settle();
  if (registry_ == nullptr) {
    std::unique_ptr<IndexedPredicateRegistry> fresh = tuple_store.CreateIndexedPredicateRegistry(dictionary_);
    fresh->Load(connection);
    registry_ = std::move(fresh);
  }
  tuple_store.SetIndexedPredicateRegistry(registry_.get());
}

void DbStoreRegistry::Settle() {
  if (waiting_.empty()) return;
  // A later transaction that went through after an earlier one was rolled back may have built on
  // its changes: only a load from the file tells what stands.
  bool rolled_back_before = false;
  for (const Waiting& entry : waiting_) {
    const bool rolled_back = entry.outcome->Get() == SharedTransactionOutcome::kRolledBack;
    if (rolled_back_before && !rolled_back) return Drop();
    rolled_back_before = rolled_back_before || rolled_back;
  }
  // Newest first, so that every undo finds the registry as its own changes left it.
  for (auto entry = waiting_.rbegin(); entry != waiting_.rend(); ++entry) {
    if (entry->outcome->Get() != SharedTransactionOutcome::kRolledBack) continue;
    Undo(entry->changes, entry->wrote);
    entry->changes.clear();
  }
  std::vector<Waiting> open;
  for (Waiting& entry : waiting_) {
    if (entry.outcome->Get() == SharedTransactionOutcome::kOpen) open.push_back(std::move(entry));
  }
  waiting_ = std::move(open);
}

void DbStoreRegistry::Committed(std::vector<RegistryChange> changes,
                                std::shared_ptr<SharedTransactionOutcome> outcome, bool wrote) {
  if (outcome == nullptr || (changes.empty() && !wrote) || registry_ == nullptr) return;
  switch (outcome->Get()) {
    case SharedTransactionOutcome::kCommitted:
      return;
    case SharedTransactionOutcome::kRolledBack:
      Undo(changes, wrote);
      return;
    case SharedTransactionOutcome::kOpen:
      waiting_.push_back(Waiting{std::move(outcome), std::move(changes), wrote});
      return;
  }
}

void DbStoreRegistry::Undo(const std::vector<RegistryChange>& changes, bool wrote) {
  if (wrote) elements_.Clear();
  if (changes.empty() || registry_ == nullptr) return;
  try {
    UndoRegistryChanges(*registry_, changes);
  } catch (...) {
    Drop();
  }
}

void DbStoreRegistry::Drop() {
  elements_.Clear();
  registry_.reset();
  waiting_.clear();
}

}  // namespace Dml
