// Asynchronizers turn a stream of actions, handed over one by one by a reader, into one job that
// starts each action as it arrives and completes when the stream has ended and every started
// action has completed. The lazy-barrier kind runs the actions side by side, the sequence kind one
// after the other in arrival order. Both stop accepting actions at the first failure.
#ifndef VELRUN_ASYNC_ASYNCHRONIZER_H_
#define VELRUN_ASYNC_ASYNCHRONIZER_H_

#include <memory>

#include "async/action.h"

namespace Async {

class ActionConsumer : public Common::NonCopyable {
 public:
  // A failure tells the reader to stop.
  virtual Common::Error Consume(std::unique_ptr<Action> action) = 0;
};

class ActionReader : public Common::NonCopyable {
 public:
  // Hands actions to `consumer` until the stream ends, then completes `handler`.
  virtual std::shared_ptr<Job> Read(ActionConsumer& consumer, ActionHandler& handler) = 0;
};

namespace AsynchronizerImpl {

// The caller keeps the returned job alive until `handler` has been called.
std::shared_ptr<Job> MakeLazyBarrierAsynchronizer(std::unique_ptr<ActionReader> reader, ActionHandler& handler);
std::shared_ptr<Job> MakeSequenceAsynchronizer(std::unique_ptr<ActionReader> reader, ActionHandler& handler);

}  // namespace AsynchronizerImpl
}  // namespace Async

#endif  // VELRUN_ASYNC_ASYNCHRONIZER_H_
