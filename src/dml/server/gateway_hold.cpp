#include "dml/server/gateway_hold.h"

#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/gateway_hold.cpp");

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

namespace Detail {

std::shared_ptr<Async::Job> GatewayHold::Start(Async::Gateway& gateway, std::shared_ptr<GatewayHold> self) {
  self_ = std::move(self);
  return RunInTurn(
      [this, &gateway, step = 0]() mutable -> StoreCall {
        switch (step++) {
          case 0:
            return [this, &gateway](Async::ActionHandler& h) { return gateway.GetExclusivePassage(flag_, h); };
          case 1:
            return [this](Async::ActionHandler& h) { return RunBody(h); };
          default:
            return nullptr;
        }
      },
      *this);
}

void GatewayHold::OnCompletion(Common::Error result) {
  std::shared_ptr<GatewayHold> last = std::move(self_);
  flag_.reset();
  handler_.OnCompletion(std::move(result));
}

std::shared_ptr<Async::Job> DescribeHold(std::shared_ptr<Async::Job> steps, Common::Msg::Id description) {
  return std::make_shared<GatewayHoldJob>(std::move(steps), description);
}

}  // namespace Detail
}  // namespace Dml
