#include "dml/client/actions/subscribe_without_report.h"

#include "async/errors.h"
#include "async/job_control.h"
#include "async/start_cancellation.h"
#include "dml/client/actions/delivery.h"
#include "dml/client/actions/dml_actions.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/actions/subscribe_without_report.cpp");

}  // namespace

std::shared_ptr<Async::Job> DecoratedSubscription::Read(SubscriptionReader& reader, Async::ActionHandler& handler) {
  if (!pending_.TryClaim(&handler)) return Async::CompleteWithResult(Async::GetNoResultError(), handler);
  if (next_initial_ < initial_.size()) {
    // Thousands of present objects go in one read: a cancel of the start it runs in ends it between
    // two of them, and the rest wait for the next read.
    const size_t first = next_initial_;
    while (next_initial_ < initial_.size()) {
      if (next_initial_ > first && Async::IsStartCancelled()) {
        OnCompletion(Async::MakeCancelledError(VELRUN_TAG(1)));
        return nullptr;
      }
      DeliverCreated(initial_[next_initial_], reader);
      initial_[next_initial_++].reset();
    }
    initial_ = std::vector<UnitPtr>();
    next_initial_ = 0;
    OnCompletion(Common::Error());
    return nullptr;
  }
  try {
    return inner_->Read(reader, *this);
  } catch (...) {
    pending_.Release();
    throw;
  }
}

void DecoratedSubscription::OnCompletion(Common::Error result) {
  if (Async::ActionHandler* handler = pending_.Release()) handler->OnCompletion(std::move(result));
}

namespace Actions {
namespace {

class SubscribeWithoutReportJob : public Async::BaseJob,
                                  public ReportReader,
                                  public Async::ActionHandler,
                                  public std::enable_shared_from_this<SubscribeWithoutReportJob> {
 public:
  SubscribeWithoutReportJob(PostOffice& office, Por::Construction::UnitFactory& factory, const ViewSpec& view,
                            std::unique_ptr<Subscription>& slot, Async::ActionHandler& handler)
      : factory_(factory), slot_(slot), handler_(handler), subscribe_(view, *this, inner_, office) {}

  std::shared_ptr<Async::Job> Start() {
    std::shared_ptr<SubscribeWithoutReportJob> self = shared_from_this();
    self_ = self;
    // No owner: the subscribe's errors reach the caller as they are.
    control_.Start(subscribe_, *this, nullptr);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  void Cancel() override { control_.Cancel(); }

  void OnReport(const Por::View::Unit& object) override {
    initial_.push_back(Por::Util::CopyUnitShared(object, factory_));
  }

  void OnCompletion(Common::Error result) override {
    if (!result) slot_ = std::make_unique<DecoratedSubscription>(std::move(inner_), std::move(initial_));
    // Kept until the caller's handler has returned.
    std::shared_ptr<SubscribeWithoutReportJob> self = std::move(self_);
    done_.store(true, std::memory_order_release);
    handler_.OnCompletion(std::move(result));
  }

 private:
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<Subscription>& slot_;
  Async::ActionHandler& handler_;
  std::vector<UnitPtr> initial_;
  std::unique_ptr<Subscription> inner_;
  Subscribe subscribe_;
  std::shared_ptr<SubscribeWithoutReportJob> self_;
  std::atomic<bool> done_{false};
  Async::JobControl control_;
};

}  // namespace

std::shared_ptr<Async::Job> SubscribeWithoutReport(PostOffice& office, Por::Construction::UnitFactory& factory,
                                                   const ViewSpec& view, std::unique_ptr<Subscription>& slot,
                                                   Async::ActionHandler& handler) {
  auto job = std::make_shared<SubscribeWithoutReportJob>(office, factory, view, slot, handler);
  return job->Start();
}

}  // namespace Actions
}  // namespace Dml
