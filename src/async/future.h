// Futures: a copyable handle to one shared value slot, through which one step of a sequence or
// journal hands a value to later steps built before the value existed. A future never blocks and
// carries no completion signal: the order comes from the sequence that runs the steps.
#ifndef VELRUN_ASYNC_FUTURE_H_
#define VELRUN_ASYNC_FUTURE_H_

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "async/action.h"
#include "async/errors.h"
#include "async/job_blocks.h"

namespace Async {

template <class T>
class Future {
 public:
  // A fresh slot holding a default T.
  Future() : slot_(std::make_shared<T>()) {}
  // The shared slot, for reading and assigning the value.
  T& Get() const { return *slot_; }
  // For a future of a shared pointer to a class derived from Base: the value seen as a shared
  // read-only Base (a future of a constructible unit read as an object), sharing ownership with
  // the value the slot holds now. Later assignments to the slot do not reach the returned pointer.
  template <class Base>
  std::shared_ptr<const Base> GetBase() const {
    static_assert(std::is_convertible<T, std::shared_ptr<const Base>>::value,
                  "the future's value is not a shared pointer to a class derived from Base");
    return *slot_;
  }

 private:
  std::shared_ptr<T> slot_;
};

namespace Detail {

// Executes the action that is in the future when it runs (it stays there). A future without an
// action completes with 0xF90001.
class FutureActionAdaptor : public Action {
 public:
  explicit FutureActionAdaptor(Future<std::unique_ptr<Action>> future) : future_(std::move(future)) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    Action* action = future_.Get().get();
    if (action == nullptr) return CompleteWithResult(GetNoResultError(), handler);
    return action->Execute(handler);
  }

 private:
  Future<std::unique_ptr<Action>> future_;
};

// A step that moves the value out of `future` into `destination` when it runs (a sole-owner value
// leaves its future empty). `destination` must outlive the step.
template <class T, class D>
std::unique_ptr<Action> MakeAssignment(Future<T> future, D& destination) {
  return MakeSilentSynchronousAction([future, &destination] { destination = std::move(future.Get()); });
}

}  // namespace Detail

// A condition read from a future of a function (an empty function throws std::bad_function_call
// when evaluated); the negating form returns the opposite.
class FutureCondition {
 public:
  explicit FutureCondition(Future<std::function<bool()>> future, bool negate = false)
      : future_(std::move(future)), negate_(negate) {}
  bool operator()() const { return future_.Get()() != negate_; }

 private:
  Future<std::function<bool()>> future_;
  bool negate_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_FUTURE_H_
