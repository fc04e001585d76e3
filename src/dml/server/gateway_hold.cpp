#include "dml/server/gateway_hold.h"

#include <atomic>

#include "async/job_control.h"
#include "async/semaphore.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/gateway_hold.cpp");

// Holds the gateway from before its body starts until the body has completed.
class GatewayHoldJob : public Async::BaseJob,
                       public Async::ActionHandler,
                       public std::enable_shared_from_this<GatewayHoldJob> {
 public:
  GatewayHoldJob(Common::Msg::Id text, GatewayBody body) : text_(text), body_(std::move(body)) {}

  std::shared_ptr<Async::Job> Start(Async::Gateway& gateway, Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<GatewayHoldJob> self = shared_from_this();
    self_ = self;
    step_ = std::make_unique<Async::ActionAdaptor>(
        [this, &gateway](Async::ActionHandler& h) { return gateway.GetExclusivePassage(flag_, h); });
    control_.Start(*step_, *this, nullptr);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(3), Common::MessageCatalogue::Wide(text_));
  }
  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    if (result || in_body_) {
      flag_.reset();
      done_.store(true, std::memory_order_release);
      std::shared_ptr<GatewayHoldJob> last = std::move(self_);
      handler_->OnCompletion(std::move(result));
      return;
    }
    in_body_ = true;
    step_ = std::make_unique<Async::ActionAdaptor>(body_);
    control_.Start(*step_, *this, nullptr);
  }

 private:
  const Common::Msg::Id text_;
  const GatewayBody body_;
  Async::ActionHandler* handler_ = nullptr;
  std::unique_ptr<Async::Gateway::Flag> flag_;
  std::unique_ptr<Async::Action> step_;
  bool in_body_ = false;
  Async::JobControl control_;
  std::atomic<bool> done_{false};
  std::shared_ptr<GatewayHoldJob> self_;
};

}  // namespace

std::shared_ptr<Async::Job> RunHoldingGateway(Async::Gateway& gateway, Common::Msg::Id description, GatewayBody body,
                                              Async::ActionHandler& handler) {
  return std::make_shared<GatewayHoldJob>(description, std::move(body))->Start(gateway, handler);
}

}  // namespace Dml
