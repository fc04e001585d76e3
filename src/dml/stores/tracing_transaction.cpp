#include "dml/stores/tracing_transaction.h"

#include "dml/object_key.h"
#include "dml/stores/modification_results.h"

namespace Dml {

// Turns SetBefore/SetAfter of a creation or update into a record.
class TracingTransaction::UpdateTracker final : public StoreModificationResult {
 public:
  explicit UpdateTracker(TracingTransaction& owner) : owner_(owner) {}
  void SetBefore(const ObjectPtr& before) override { before_ = before; }
  void SetAfter(const ObjectPtr& after) override {
    if (after != nullptr) {
      if (before_ != nullptr) {
        owner_.RecordUpdated(before_, after);
      } else {
        owner_.RecordCreated(after);
      }
    } else if (before_ != nullptr) {
      owner_.RecordDeleted(before_);
    }
  }

 private:
  TracingTransaction& owner_;
  ObjectPtr before_;
};

class TracingTransaction::DeleteTracker final : public NullStoreModificationResult {
 public:
  explicit DeleteTracker(TracingTransaction& owner) : owner_(owner) {}
  void SetBefore(const ObjectPtr& before) override { owner_.RecordDeleted(before); }

 private:
  TracingTransaction& owner_;
};

TracingTransaction::TracingTransaction(std::unique_ptr<ObjectStoreTransaction> inner)
    : DelegatingObjectStoreTransaction(std::move(inner)) {}

TracingTransaction::TracingTransaction(ObjectStoreTransaction& inner) : DelegatingObjectStoreTransaction(inner) {}

std::shared_ptr<Async::Job> TracingTransaction::CreateObject(const Por::View::Unit& object,
                                                             const ModificationResultPtr& result,
                                                             Async::ActionHandler& handler) {
  return DelegatingObjectStoreTransaction::CreateObject(
      object, CombineModificationResults(result, std::make_shared<UpdateTracker>(*this)), handler);
}

std::shared_ptr<Async::Job> TracingTransaction::UpdateObject(const Por::View::Unit& object,
                                                             const Por::View::Unit& patch,
                                                             const ModificationResultPtr& result,
                                                             Async::ActionHandler& handler) {
  return DelegatingObjectStoreTransaction::UpdateObject(
      object, patch, CombineModificationResults(result, std::make_shared<UpdateTracker>(*this)), handler);
}

std::shared_ptr<Async::Job> TracingTransaction::DeleteObject(const Por::View::Unit& object,
                                                             const ModificationResultPtr& result,
                                                             Async::ActionHandler& handler) {
  return DelegatingObjectStoreTransaction::DeleteObject(
      object, CombineModificationResults(result, std::make_shared<DeleteTracker>(*this)), handler);
}

void TracingTransaction::Read(Async::ObjectConsumer<Message>& consumer) {
  for (const Message& message : messages_) {
    if (consumer.Consume(message)) return;
  }
}

void TracingTransaction::RecordCreated(const ObjectPtr& after) { messages_.emplace_back(nullptr, after); }

void TracingTransaction::RecordUpdated(const ObjectPtr& before, const ObjectPtr& after) {
  if (EqualIgnoringTimestamp(*before, *after)) return;
  const Common::Guid id = GetObjectId(*before);
  CatchUpIndex();
  auto found = index_.find(id);
  if (found != index_.end()) {
    Message& message = messages_[found->second];
    message = Message(message.before, after);
    return;
  }
  messages_.emplace_back(before, after);
  index_.emplace(id, messages_.size() - 1);
  indexed_ = messages_.size();
}

void TracingTransaction::RecordDeleted(const ObjectPtr& before) {
  if (before == nullptr) return;
  CatchUpIndex();
  messages_.emplace_back(before, nullptr);
  indexed_ = messages_.size();
  index_.erase(GetObjectId(*before));
}

void TracingTransaction::CatchUpIndex() {
  for (; indexed_ < messages_.size(); ++indexed_) {
    const Message& message = messages_[indexed_];
    try {
      if (message.before == nullptr) {
        index_[GetObjectId(*message.after)] = indexed_;
      }
    } catch (const Common::Error&) {
      // An object without a key has no index entry.
    }
  }
}

}  // namespace Dml
