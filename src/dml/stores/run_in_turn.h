// Dml::RunInTurn: store calls run strictly one after another, the way a transaction takes them.
// Each call starts when the previous one has completed with success; the first failure (a call's
// error, or an exception thrown by `next` or by a call) ends the run with that error as it is, with
// nothing wrapped around it. Calls that complete inside the call are made one after another on the
// calling thread, without a job; from the first call that goes on after it returns, a job runs the
// rest, each call on the thread where the previous one completed. Cancel cancels the running call.
#ifndef VELRUN_DML_STORES_RUN_IN_TURN_H_
#define VELRUN_DML_STORES_RUN_IN_TURN_H_

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "async/action.h"

namespace Dml {

using StoreCall = std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>;

// `next` gives the next call, or an empty one when the run is done. The job is empty when the run
// ended inside the call.
std::shared_ptr<Async::Job> RunInTurn(std::function<StoreCall()> next, Async::ActionHandler& handler);

// The calls of the list, in order.
std::shared_ptr<Async::Job> RunInTurn(std::vector<StoreCall> calls, Async::ActionHandler& handler);

// A call that does its work inside the call: success unless `work` throws.
StoreCall MakeImmediateCall(std::function<void()> work);

namespace Detail {
std::shared_ptr<Async::Job> CompleteNowWith(Common::Error (*run)(void*), void* work, Async::ActionHandler& handler);
}  // namespace Detail

// Runs `work` at once and completes `handler` with what it returns, or with the error it throws;
// returns the empty job. `work` is called where it is, never copied.
template <class Work>
std::shared_ptr<Async::Job> CompleteNow(Work&& work, Async::ActionHandler& handler) {
  using Callable = std::remove_reference_t<Work>;
  return Detail::CompleteNowWith([](void* w) -> Common::Error { return (*static_cast<Callable*>(w))(); },
                                 const_cast<void*>(static_cast<const void*>(std::addressof(work))), handler);
}

// The call with its outcome passed through `map` before it reaches the handler; an exception the
// call throws is mapped as its failure.
StoreCall MapOutcome(StoreCall call, std::function<Common::Error(Common::Error)> map);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_RUN_IN_TURN_H_
