#include "dml/server/gateway_hold.h"

#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/gateway_hold.cpp");

// Holds the gateway from before its body starts until the body has completed: the passage, then
// the body, in turn; the passage ends before the caller hears the result. Keeps itself until then.
class GatewayHold final : public Async::ActionHandler {
 public:
  GatewayHold(GatewayBody body, Async::ActionHandler& handler) : body_(std::move(body)), handler_(handler) {}

  std::shared_ptr<Async::Job> Start(Async::Gateway& gateway, std::shared_ptr<GatewayHold> self) {
    self_ = std::move(self);
    return RunInTurn(
        [this, &gateway, step = 0]() mutable -> StoreCall {
          switch (step++) {
            case 0:
              return [this, &gateway](Async::ActionHandler& h) { return gateway.GetExclusivePassage(flag_, h); };
            case 1:
              return [this](Async::ActionHandler& h) { return body_(h); };
            default:
              return nullptr;
          }
        },
        *this);
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<GatewayHold> last = std::move(self_);
    flag_.reset();
    handler_.OnCompletion(std::move(result));
  }

 private:
  const GatewayBody body_;
  Async::ActionHandler& handler_;
  std::unique_ptr<Async::Gateway::Flag> flag_;
  std::shared_ptr<GatewayHold> self_;
};

// The running hold, under its description.
class GatewayHoldJob final : public Async::BaseJob {
 public:
  GatewayHoldJob(std::shared_ptr<Async::Job> steps, Common::Msg::Id text) : steps_(std::move(steps)), text_(text) {}
  void Cancel() override { steps_->Cancel(); }
  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(3), Common::MessageCatalogue::Wide(text_));
  }

 private:
  const std::shared_ptr<Async::Job> steps_;
  const Common::Msg::Id text_;
};

}  // namespace

std::shared_ptr<Async::Job> RunHoldingGateway(Async::Gateway& gateway, Common::Msg::Id description, GatewayBody body,
                                              Async::ActionHandler& handler) {
  auto hold = std::make_shared<GatewayHold>(std::move(body), handler);
  GatewayHold& started = *hold;
  std::shared_ptr<Async::Job> steps = started.Start(gateway, std::move(hold));
  return steps ? std::make_shared<GatewayHoldJob>(std::move(steps), description) : nullptr;
}

}  // namespace Dml
