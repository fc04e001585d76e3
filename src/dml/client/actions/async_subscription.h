// Later reads of a subscription as a sequence of asynchronous actions: every change is copied and
// handed to an asynchronous reader after the previous change has been handled, so the reader may
// wait or call back into the post office.
#ifndef VELRUN_DML_CLIENT_ACTIONS_ASYNC_SUBSCRIPTION_H_
#define VELRUN_DML_CLIENT_ACTIONS_ASYNC_SUBSCRIPTION_H_

#include <memory>

#include "async/action.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class AsyncSubscriptionReader : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> OnCreated(const UnitPtr& object, Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> OnUpdated(const UnitPtr& first, const UnitPtr& second,
                                                Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> OnDeleted(const UnitPtr& unit, Async::ActionHandler& handler) = 0;
};

// Keeps no state between reads; the subscription and the factory must outlive them.
class AsyncSubscription {
 public:
  AsyncSubscription(Subscription& subscription, Por::Construction::UnitFactory& factory)
      : subscription_(subscription), factory_(factory) {}
  virtual ~AsyncSubscription() = default;

  // The caller keeps the returned job alive until `handler` has been called; `reader` must outlive
  // it too.
  virtual std::shared_ptr<Async::Job> Read(AsyncSubscriptionReader& reader, Async::ActionHandler& handler);

 private:
  Subscription& subscription_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_ASYNC_SUBSCRIPTION_H_
