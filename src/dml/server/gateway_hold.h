// Dml::RunHoldingGateway: runs a body behind an exclusive passage of a gateway, held from before
// the body starts until it has completed. Unlike Async::RunBehindGateway the body's result passes
// unchanged (not wrapped into the flow-control job's error), and the job keeps itself alive until
// its handler has been called, so the caller may drop it.
#ifndef VELRUN_DML_SERVER_GATEWAY_HOLD_H_
#define VELRUN_DML_SERVER_GATEWAY_HOLD_H_

#include <functional>
#include <memory>
#include <utility>

#include "async/gateway.h"
#include "common/message_catalogue.h"

namespace Dml {

using GatewayBody = std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>;

namespace Detail {

// Holds the gateway from before its body starts until the body has completed: the passage, then
// the body, in turn; the passage ends before the caller hears the result. Keeps itself until then.
class GatewayHold : public Async::ActionHandler {
 public:
  explicit GatewayHold(Async::ActionHandler& handler) : handler_(handler) {}
  std::shared_ptr<Async::Job> Start(Async::Gateway& gateway, std::shared_ptr<GatewayHold> self);
  void OnCompletion(Common::Error result) override;

 protected:
  virtual std::shared_ptr<Async::Job> RunBody(Async::ActionHandler& handler) = 0;

 private:
  Async::ActionHandler& handler_;
  std::unique_ptr<Async::Gateway::Flag> flag_;
  std::shared_ptr<GatewayHold> self_;
};

template <class Body>
class GatewayHoldWith final : public GatewayHold {
 public:
  GatewayHoldWith(Body body, Async::ActionHandler& handler) : GatewayHold(handler), body_(std::move(body)) {}

 private:
  std::shared_ptr<Async::Job> RunBody(Async::ActionHandler& handler) override { return body_(handler); }
  const Body body_;
};

// The job of a hold that goes on after its start.
std::shared_ptr<Async::Job> DescribeHold(std::shared_ptr<Async::Job> steps, Common::Msg::Id description);

}  // namespace Detail

// `description` names the job. Empty when everything completed inside the call. `body` is any
// callable taking the handler; it is kept, with the hold, until the body has completed.
template <class Body>
std::shared_ptr<Async::Job> RunHoldingGateway(Async::Gateway& gateway, Common::Msg::Id description, Body body,
                                              Async::ActionHandler& handler) {
  auto hold = std::make_shared<Detail::GatewayHoldWith<Body>>(std::move(body), handler);
  Detail::GatewayHold& started = *hold;
  std::shared_ptr<Async::Job> steps = started.Start(gateway, std::move(hold));
  return steps ? Detail::DescribeHold(std::move(steps), description) : nullptr;
}

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_GATEWAY_HOLD_H_
