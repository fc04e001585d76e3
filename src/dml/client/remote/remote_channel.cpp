#include "dml/client/remote/remote_channel.h"

#include <atomic>
#include <utility>

#include "async/job_blocks.h"
#include "async/life_cycle.h"
#include "dml/client/remote/async_request.h"
#include "dml/view_manager.h"

namespace Dml {
namespace Client {

// Sends "RemoveInterest" for the channel's topic, the first time only. Reads that fail after the
// channel went still reach it.
class RemoteChannel::Removal {
 public:
  Removal(std::shared_ptr<Binding::AccessPoint> access_point, ViewManagement::TopicID topic)
      : access_point_(std::move(access_point)), topic_(topic) {}
  void Send() {
    if (!sent_.exchange(true)) SendWithoutWaiting(access_point_, ViewManagement::MakeRemoveInterestRequest(topic_));
  }
  const ViewManagement::TopicID& Topic() const { return topic_; }

 private:
  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const ViewManagement::TopicID topic_;
  std::atomic<bool> sent_{false};
};

RemoteChannel::RemoteChannel(std::shared_ptr<Binding::AccessPoint> access_point, uint32_t interest,
                             uint32_t subscriber, std::shared_ptr<InMemoryUpdateCache> cache)
    : removal_(std::make_shared<Removal>(std::move(access_point), ViewManagement::TopicID{subscriber, interest})),
      cache_(std::move(cache)) {}

RemoteChannel::~RemoteChannel() {
  cache_->CancelPending();
  removal_->Send();
}

const ViewManagement::TopicID& RemoteChannel::Topic() const { return removal_->Topic(); }

std::shared_ptr<Async::Job> RemoteChannel::Read(SubscriptionReader& reader, Async::ActionHandler& handler) {
  const std::shared_ptr<Removal> removal = removal_;
  auto removing = std::make_shared<Async::Detail::CustomActionFailureHandler>(
      [removal](const Common::Error&) { removal->Send(); }, &handler);
  return Async::AttachLifeCycle(cache_->Checkout(reader, *removing, removing), removing);
}

}  // namespace Client
}  // namespace Dml
