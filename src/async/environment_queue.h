// Async::EnvironmentPreservingQueue: an object queue in front of another whose reads complete inside
// the thread environment of the thread that issued them, whichever thread completes them (a read
// parked on an empty queue completes on the thread that pushes the next value).
#ifndef VELRUN_ASYNC_ENVIRONMENT_QUEUE_H_
#define VELRUN_ASYNC_ENVIRONMENT_QUEUE_H_

#include <memory>

#include "async/object_queue.h"
#include "async/sync_fork.h"

namespace Async {

namespace Detail {

// An EnvironmentPreservingHandler that owns itself until its one completion. Make returns `target`
// itself when the calling thread has no environment to carry.
class OwnedEnvironmentHandler : public ActionHandler {
 public:
  static ActionHandler& Make(ActionHandler& target) {
    Service* service = Service::Instance();
    std::shared_ptr<ThreadEnvironment> environment = service != nullptr ? service->CaptureThreadEnvironment() : nullptr;
    if (!environment) return target;
    return *new OwnedEnvironmentHandler(target, std::move(environment));
  }
  void OnCompletion(Common::Error result) override {
    std::unique_ptr<OwnedEnvironmentHandler> self(this);
    inner_.OnCompletion(std::move(result));
  }

 private:
  OwnedEnvironmentHandler(ActionHandler& target, std::shared_ptr<ThreadEnvironment> environment)
      : inner_(target, std::move(environment)) {}

  EnvironmentPreservingHandler inner_;
};

}  // namespace Detail

template <class T>
class EnvironmentPreservingQueue : public ObjectQueue<T> {
 public:
  // `inner` must outlive this queue.
  explicit EnvironmentPreservingQueue(ObjectQueue<T>& inner) : inner_(inner) {}

  bool Consume(const T& value) override { return inner_.Consume(value); }
  // Every read of the inner queue completes its handler exactly once, so the wrapper goes then.
  std::shared_ptr<Job> Read(ObjectConsumer<T>& consumer, ActionHandler& handler) override {
    return inner_.Read(consumer, Detail::OwnedEnvironmentHandler::Make(handler));
  }

 private:
  ObjectQueue<T>& inner_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_ENVIRONMENT_QUEUE_H_
