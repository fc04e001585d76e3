// The building blocks that carry Dml::Message values between a core's parts: the half filter (keeps
// the halves of a message whose unit matches a pattern, so an update leaving the pattern becomes a
// deletion and one entering it a creation), the masking consumer, the filtering queue of a dynamic
// content reader, and the starter that feeds a message reader into an asynchronous consumer.
#ifndef VELRUN_DML_SERVER_MESSAGE_FILTERS_H_
#define VELRUN_DML_SERVER_MESSAGE_FILTERS_H_

#include <memory>

#include "async/environment_queue.h"
#include "async/object_queue.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/message.h"
#include "por/mask.h"

namespace Dml {

class AsyncConsumer : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Consume(const Message& message, Async::ActionHandler& handler) = 0;
};

// The halves of `message` whose unit `pattern` matches (Matches may throw).
Message FilterHalves(const ObjectPattern& pattern, const Message& message);

// Passes what is left of each message to the target; drops a message with nothing left. A
// Common::Error of the pattern or the target is traced at level 3 and the answer is false.
class Filter : public Async::ObjectConsumer<Message> {
 public:
  // Both borrowed.
  Filter(const ObjectPattern& pattern, Async::ObjectConsumer<Message>& target) : pattern_(pattern), target_(target) {}
  bool Consume(const Message& message) override;

 private:
  const ObjectPattern& pattern_;
  Async::ObjectConsumer<Message>& target_;
};

// The same for an asynchronous target: a message with nothing left completes at once with success,
// a Common::Error of the pattern or the target completes with that error.
class AsyncFilter : public AsyncConsumer {
 public:
  AsyncFilter(const ObjectPattern& pattern, AsyncConsumer& target) : pattern_(pattern), target_(target) {}
  std::shared_ptr<Async::Job> Consume(const Message& message, Async::ActionHandler& handler) override;

 private:
  const ObjectPattern& pattern_;
  AsyncConsumer& target_;
};

// Passes each message through a mask: a masked half with neither property nor trait is dropped,
// and a message whose masked halves are equal (a change wholly outside the mask) is not passed on.
class MaskingMessageConsumer : public Async::ObjectConsumer<Message> {
 public:
  MaskingMessageConsumer(Async::ObjectConsumer<Message>& target, std::shared_ptr<Por::Mask> mask)
      : target_(target), mask_(std::move(mask)) {}
  bool Consume(const Message& message) override;

 private:
  Async::ObjectConsumer<Message>& target_;
  std::shared_ptr<Por::Mask> mask_;
};

// The queue of a dynamic content reader: keeps the matching halves of what it consumes, without
// bound, until a read takes them all; reads complete in the reader's thread environment. One read
// at a time (a second one while the first waits fails with 0xF90001).
class FilteringQueue : public Async::ObjectConsumer<Message>, public Async::ObjectReader<Message> {
 public:
  explicit FilteringQueue(std::unique_ptr<ObjectPattern> pattern);
  bool Consume(const Message& message) override { return filter_.Consume(message); }
  std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& handler) override {
    return environment_queue_.Read(consumer, handler);
  }

 private:
  const std::unique_ptr<ObjectPattern> pattern_;
  Async::Detail::Queue<Message> queue_;
  Async::EnvironmentPreservingQueue<Message> environment_queue_;
  Filter filter_;
};

// Starts the consumer on every message of `reader`, side by side, under one barrier; the job ends
// when all have ended, with the first failure (after which no further message is started), or at
// once with success for an empty reader. The job keeps the consumer alive until then.
std::shared_ptr<Async::Job> StartAsyncConsumer(Async::SyncObjectReader<Message>& reader,
                                               const std::shared_ptr<AsyncConsumer>& consumer,
                                               Async::ActionHandler& handler);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_MESSAGE_FILTERS_H_
