#include "dml/client/remote/pull_cycle.h"

#include <utility>

#include "async/job_blocks.h"
#include "dml/client/remote/async_request.h"
#include "dml/view_manager.h"

namespace Dml {
namespace Client {
namespace {

// One pull: a remote request whose reply is a list of updates. Its result goes to the link (the
// list or the failure), then, unguarded, to the cycle's handler.
class PullUpdatesJob : public RequestRunner, public Async::ActionHandler {
 public:
  PullUpdatesJob(std::shared_ptr<Binding::AccessPoint> access_point, std::shared_ptr<ConsumerLink> link,
                 Async::ActionHandler& handler)
      : access_point_(std::move(access_point)), link_(std::move(link)), handler_(handler) {}

  void Run() override {
    std::unique_ptr<Binding::Request> request;
    try {
      request = CreateRequest();
    } catch (const Common::Error& error) {
      handler_.OnCompletion(error);
      return;
    }
    StartRequest(access_point_, std::move(request), *this);
  }

  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<RequestRunner> keep = TakeSelf();
    if (result) {
      link_->OnError(result);
    } else {
      link_->Consume(std::move(Updates()));
    }
    handler_.OnCompletion(result);
  }

 protected:
  virtual ViewUpdates& Updates() = 0;
  virtual std::unique_ptr<Binding::Request> CreateRequest() = 0;

 private:
  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const std::shared_ptr<ConsumerLink> link_;
  Async::ActionHandler& handler_;
};

// "ReadSubscription" of one subscriber.
class PullTransmissionUpdatesJob final : public PullUpdatesJob {
 public:
  PullTransmissionUpdatesJob(std::shared_ptr<Binding::AccessPoint> access_point, std::shared_ptr<ConsumerLink> link,
                             uint32_t subscriber, Async::ActionHandler& handler)
      : PullUpdatesJob(std::move(access_point), std::move(link), handler), subscriber_(subscriber) {}

 protected:
  ViewUpdates& Updates() override { return content_.topicUpdates; }
  std::unique_ptr<Binding::Request> CreateRequest() override {
    return ViewManagement::MakeReadSubscriptionRequest(subscriber_, content_);
  }

 private:
  const uint32_t subscriber_;
  ViewManagement::SubscriptionContent content_;
};

// The action the cycle repeats: each execution is a new pull job.
class PullUpdates : public Async::Action {
 public:
  PullUpdates(std::shared_ptr<Binding::AccessPoint> access_point, std::shared_ptr<ConsumerLink> link)
      : access_point_(std::move(access_point)), link_(std::move(link)) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    std::shared_ptr<RequestRunner> job = MakeJob(handler);
    job->Run();
    return job;
  }

 protected:
  virtual std::shared_ptr<RequestRunner> MakeJob(Async::ActionHandler& handler) = 0;

  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const std::shared_ptr<ConsumerLink> link_;
};

class PullTransmissionUpdates final : public PullUpdates {
 public:
  PullTransmissionUpdates(std::shared_ptr<Binding::AccessPoint> access_point, std::shared_ptr<ConsumerLink> link,
                          uint32_t subscriber)
      : PullUpdates(std::move(access_point), std::move(link)), subscriber_(subscriber) {}

 protected:
  std::shared_ptr<RequestRunner> MakeJob(Async::ActionHandler& handler) override {
    return std::make_shared<PullTransmissionUpdatesJob>(access_point_, link_, subscriber_, handler);
  }

 private:
  const uint32_t subscriber_;
};

}  // namespace

template <class Call>
void ConsumerLink::Forward(Call&& call) {
  Consumer* consumer = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    consumer = consumer_;
  }
  if (consumer == nullptr) return;
  delivering_.store(std::this_thread::get_id());
  call(*consumer);
  delivering_.store(std::thread::id());
}

void ConsumerLink::Consume(ViewUpdates updates) {
  Forward([&](Consumer& consumer) { consumer.Consume(std::move(updates)); });
}

void ConsumerLink::OnError(const Common::Error& error) {
  Forward([&](Consumer& consumer) { consumer.OnError(error); });
}

void ConsumerLink::Cut() {
  std::lock_guard<std::mutex> hold(lock_);
  consumer_ = nullptr;
}

ProductionCycle::ProductionCycle(std::unique_ptr<Async::Action> action)
    : Async::WaitingHandler(false), action_(Async::MakeCyclicAction(std::move(action))) {}

void ProductionCycle::Start() {
  {
    std::lock_guard<std::mutex> hold(self_lock_);
    self_ = shared_from_this();
  }
  started_.store(true);
  control_.Start(*action_, *this, nullptr);
}

void ProductionCycle::Stop(bool wait) {
  control_.Cancel();
  if (wait && started_.load()) Wait(0);
}

void ProductionCycle::OnCompletion(Common::Error result) {
  std::shared_ptr<ProductionCycle> self;
  {
    std::lock_guard<std::mutex> hold(self_lock_);
    self.swap(self_);
  }
  Async::WaitingHandler::OnCompletion(std::move(result));
  // `self` goes last: the cycle may end here.
}

std::shared_ptr<ProductionCycle> MakeTransmissionCycle(std::shared_ptr<Binding::AccessPoint> access_point,
                                                       uint32_t subscriber, std::shared_ptr<ConsumerLink> link) {
  return std::make_shared<ProductionCycle>(
      std::make_unique<PullTransmissionUpdates>(std::move(access_point), std::move(link), subscriber));
}

}  // namespace Client
}  // namespace Dml
