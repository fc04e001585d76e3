// Dml::Client::RemoteSubscriptionDispatcher: the one remote subscriber of an access point. It
// subscribes once ("Subscribe"), runs the pull cycle that reads every interest's updates
// ("ReadSubscription"), and files each pulled update under its interest (the "ChannelID" trait of
// its Key) in that interest's update cache, where the channel made for the interest reads it.
// Updates that arrive before their channel exists wait in a cache the dispatcher holds.
#ifndef VELRUN_DML_CLIENT_REMOTE_SUBSCRIPTION_DISPATCHER_H_
#define VELRUN_DML_CLIENT_REMOTE_SUBSCRIPTION_DISPATCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "binding/access_point.h"
#include "dml/client/remote/consumer.h"
#include "dml/client/remote/pull_cycle.h"
#include "dml/client/remote/update_cache.h"

namespace Dml {
namespace Client {

class RemoteChannel;

class RemoteSubscriptionDispatcher final : public Consumer,
                                           public std::enable_shared_from_this<RemoteSubscriptionDispatcher> {
 public:
  explicit RemoteSubscriptionDispatcher(std::shared_ptr<Binding::AccessPoint> access_point);
  // Stops the pull cycle (waiting for it, unless this thread delivers its pulls), fails the live
  // channels with 0xFC000B and sends "Unsubscribe" without waiting for the answer.
  ~RemoteSubscriptionDispatcher() override;

  // Subscribes and starts the pull cycle unless that was done. A failure of the cycle is kept and
  // returned from then on; a failed "Subscribe" is returned and the next call tries again.
  // Concurrent calls wait for the first.
  Common::Error EnsureSubscribed();
  uint32_t Subscriber();
  // The channel of `interest`, reading the updates filed under it so far.
  std::unique_ptr<RemoteChannel> CreateChannel(uint32_t interest);

  // One pulled list, filed by interest (see the file comment).
  void Consume(ViewUpdates updates) override;
  // The pull failed: every live channel receives the error, and so does every later subscribe.
  void OnError(const Common::Error& error) override;

 private:
  struct Interest {
    std::shared_ptr<InMemoryUpdateCache> cache;  // until a channel takes it
    std::weak_ptr<InMemoryUpdateCache> consumer;
  };

  // Under the lock: the interest's live cache, made (and held) when there is none.
  std::shared_ptr<InMemoryUpdateCache> FindConsumer(uint32_t interest);
  void DeliverBatch(uint32_t interest, ViewUpdates batch);
  void DeliverError(uint32_t interest, const Common::Error& error);
  // A removal notice: the interest's live cache receives `error`, then its record goes.
  void EndInterest(uint32_t interest, const Common::Error& error);

  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const std::shared_ptr<ConsumerLink> link_;
  std::shared_ptr<ProductionCycle> cycle_;
  std::recursive_mutex lock_;
  uint32_t subscriber_ = 0;
  std::map<uint32_t, Interest> interests_;
  Common::Error error_;
};

// The interest an update belongs to: its Key's one "ChannelID" DWord; 0 when the Key has none, more
// than one, or one of another type.
uint32_t InterestOf(const Por::View::Unit& key);

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_SUBSCRIPTION_DISPATCHER_H_
