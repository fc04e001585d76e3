#include "dml/client/remote/channeled_post_office.h"

#include <utility>
#include <vector>

#include "dml/client/remote/remote_channel.h"
#include "dml/client/remote/view_commands.h"
#include "dml/view_manager.h"

namespace Dml {
namespace Client {
namespace {

// "AddInterest" for the dispatcher's subscriber; the subscription is the channel of the returned
// interest (the topic's subscriber number is not used).
class AddChannelCommand final : public SubscriptionCommandBase {
 public:
  AddChannelCommand(std::shared_ptr<Binding::AccessPoint> access_point,
                    std::shared_ptr<RemoteSubscriptionDispatcher> dispatcher, ViewSpec prepared, ReportReader& initial,
                    std::unique_ptr<Subscription>& slot, Async::ActionHandler& handler)
      : SubscriptionCommandBase(std::move(access_point), std::move(prepared), initial, slot, handler),
        dispatcher_(std::move(dispatcher)) {}

 protected:
  std::unique_ptr<Binding::Request> MakeRequest(const ViewSpec& view) override {
    ViewManagement::TopicSpec spec;
    spec.subscription = dispatcher_->Subscriber();
    spec.interest = view;
    return ViewManagement::MakeAddInterestRequest(spec, topic_);
  }
  std::vector<UnitPtr>& Snapshot() override { return topic_.content; }
  std::unique_ptr<Subscription> CreateSubscription() override { return dispatcher_->CreateChannel(topic_.id.interest); }
  // The caller cancelled: the channel made and let go at once removes the interest again.
  void OnSuccessDiscarded() override { dispatcher_->CreateChannel(topic_.id.interest).reset(); }

 private:
  const std::shared_ptr<RemoteSubscriptionDispatcher> dispatcher_;
  ViewManagement::Topic topic_;
};

}  // namespace

ChanneledRemotePostOffice::ChanneledRemotePostOffice(std::shared_ptr<Binding::AccessPoint> access_point)
    : RemotePostOffice(std::move(access_point)) {}

ChanneledRemotePostOffice::~ChanneledRemotePostOffice() {
  std::map<uint32_t, std::shared_ptr<RemoteSubscriptionDispatcher>> dispatchers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    dispatchers.swap(dispatchers_);
  }
}

std::shared_ptr<RemoteSubscriptionDispatcher> ChanneledRemotePostOffice::GetDispatcher() {
  std::lock_guard<std::mutex> hold(lock_);
  std::shared_ptr<RemoteSubscriptionDispatcher>& dispatcher = dispatchers_[access_point_->GetId()];
  if (!dispatcher) dispatcher = std::make_shared<RemoteSubscriptionDispatcher>(access_point_);
  return dispatcher;
}

std::shared_ptr<Async::Job> ChanneledRemotePostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                                 std::unique_ptr<Subscription>& out,
                                                                 Async::ActionHandler& handler) {
  std::shared_ptr<RemoteSubscriptionDispatcher> dispatcher = GetDispatcher();
  if (Common::Error failed = dispatcher->EnsureSubscribed()) return Async::CompleteWithResult(failed, handler);
  auto command = std::make_shared<AddChannelCommand>(access_point_, std::move(dispatcher), PrepareViewSpec(view),
                                                     initial, out, handler);
  command->Run();
  return command;
}

}  // namespace Client
}  // namespace Dml
