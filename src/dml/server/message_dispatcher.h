// Dml::MessageDispatcher: a core's notification thread. Producers post messages (committed
// changes) and consumer registrations as commands; the dispatcher's own thread executes the
// commands in posting order, handing each message to every consumer registered before it. Posting
// never waits for consumers: it appends to an unbounded queue.
//
// Also the commit handler of a core's writes: pre-commit (triggers) and post-commit (publishing).
#ifndef VELRUN_DML_SERVER_MESSAGE_DISPATCHER_H_
#define VELRUN_DML_SERVER_MESSAGE_DISPATCHER_H_

#include <cstdint>
#include <memory>

#include "async/object_queue.h"
#include "common/thread.h"
#include "dml/message.h"
#include "dml/stores/object_store.h"

namespace Dml {

using MessageConsumerPtr = std::shared_ptr<Async::ObjectConsumer<Message>>;

class ConsumerRegistry : public Common::NonCopyable {
 public:
  // The consumer receives the messages posted after this call. The id is never 0; one consumer
  // object keeps one id while it is registered, however often it is added.
  virtual uint32_t AddConsumer(const MessageConsumerPtr& consumer) = 0;
  // Removes every registration of the consumer with this id, after the messages posted before.
  virtual void RemoveConsumer(uint32_t id) = 0;
};

class MessageDispatcher : public Async::ObjectConsumer<Message>, public ConsumerRegistry {
 public:
  // Starts the thread; throws the thread's error when it cannot be started.
  MessageDispatcher();
  // Stops.
  ~MessageDispatcher() override;

  // Posts the message; always false (producers are never asked to stop).
  bool Consume(const Message& message) override;
  // Posts every message the reader gives, in order, as one post (one wake-up of the thread). The
  // reader is read under the dispatcher's lock: it must only hand over messages it holds.
  void PostAll(Async::SyncObjectReader<Message>& messages);
  uint32_t AddConsumer(const MessageConsumerPtr& consumer) override;
  void RemoveConsumer(uint32_t id) override;

  // Ends the thread; commands not yet executed, and any posted later, never run. From any other
  // thread it waits for the thread to end; from the dispatcher's own thread (a consumer letting go
  // of the last reference to its core) it returns at once and the thread ends after the running
  // delivery. A second call does nothing.
  void Stop();

  // Consumers that throw are traced at level 4 and delivery goes on. A consumer's exception count
  // since the start (for tests).
  uint64_t GetConsumerFailures() const;

  struct State;

 private:
  static int32_t ThreadLoop(void* argument);

  std::shared_ptr<State> state_;
  std::unique_ptr<Common::Thread> thread_;
};

// The two halves of a write's commit. Both take the changes of the transaction, one message per
// object, and complete exactly once.
class PreCommitAction : public Common::NonCopyable {
 public:
  // May write further changes through `transaction`.
  virtual std::shared_ptr<Async::Job> PreCommit(Async::SyncObjectReader<Message>& changes,
                                                ObjectStoreTransaction& transaction,
                                                Async::ActionHandler& handler) = 0;
};

class PostCommitAction : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> PostCommit(Async::SyncObjectReader<Message>& changes,
                                                 Async::ActionHandler& handler) = 0;
};

class CommitHandler : public PreCommitAction, public PostCommitAction {};

// The two halves borrowed from their owners, which outlive it.
class CompositeCommitHandler : public CommitHandler {
 public:
  CompositeCommitHandler(PreCommitAction& pre, PostCommitAction& post) : pre_(pre), post_(post) {}

  std::shared_ptr<Async::Job> PreCommit(Async::SyncObjectReader<Message>& changes, ObjectStoreTransaction& transaction,
                                        Async::ActionHandler& handler) override {
    return pre_.PreCommit(changes, transaction, handler);
  }
  std::shared_ptr<Async::Job> PostCommit(Async::SyncObjectReader<Message>& changes,
                                         Async::ActionHandler& handler) override {
    return post_.PostCommit(changes, handler);
  }

 private:
  PreCommitAction& pre_;
  PostCommitAction& post_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_MESSAGE_DISPATCHER_H_
