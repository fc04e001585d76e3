// The core transaction: every write of a core runs in a store transaction of the core's stack
// wrapped so that its commit runs the core's commit handler around the store commit: pre-commit
// (triggers; sees the changes made so far, may add more), the store commit, then post-commit
// (publishes every change of the transaction, one message per object). A failing pre-commit or
// store commit ends the commit with its error: nothing is stored or published.
#ifndef VELRUN_DML_SERVER_CORE_TRANSACTION_H_
#define VELRUN_DML_SERVER_CORE_TRANSACTION_H_

#include <memory>
#include <vector>

#include "dml/server/message_dispatcher.h"
#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

class DecoratingTransactionFactory : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<ObjectStoreTransaction> Create(std::unique_ptr<ObjectStoreTransaction> inner) = 0;
};

// A store whose transactions are the inner store's, each handed to the factory. Both borrowed.
class DecoratingDataStore : public ObjectStore {
 public:
  DecoratingDataStore(ObjectStore& inner, DecoratingTransactionFactory& factory) : inner_(inner), factory_(factory) {}

  // A failing inner begin reaches the handler unchanged and leaves `out` as it was.
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override;

 private:
  ObjectStore& inner_;
  DecoratingTransactionFactory& factory_;
};

// Makes core transactions. Both borrowed.
class CoreTransactionFactory : public DecoratingTransactionFactory {
 public:
  CoreTransactionFactory(Por::Construction::UnitFactory& factory, CommitHandler& commit_handler)
      : factory_(factory), commit_handler_(commit_handler) {}
  std::unique_ptr<ObjectStoreTransaction> Create(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  [[maybe_unused]] Por::Construction::UnitFactory& factory_;
  CommitHandler& commit_handler_;
};

// Keeps the messages it consumes, in order, and hands them out again.
class MessageRetranslator : public Async::ObjectConsumer<Message>, public Async::SyncObjectReader<Message> {
 public:
  bool Consume(const Message& message) override {
    messages_.push_back(message);
    return false;
  }
  void Read(Async::ObjectConsumer<Message>& consumer) override {
    for (const Message& message : messages_) {
      if (consumer.Consume(message)) break;
    }
  }
  size_t GetSize() const { return messages_.size(); }
  void Clear() { messages_.clear(); }

 private:
  std::vector<Message> messages_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_TRANSACTION_H_
