// Dml::Client::RemoteChannel: the subscription of one interest of a remote subscriber. Its Reads
// take what the interest's update cache holds, or wait for the next pull that brings something for
// it. A failed Read, and the channel's end, remove the interest on the service (without waiting
// for the answer, once).
#ifndef VELRUN_DML_CLIENT_REMOTE_REMOTE_CHANNEL_H_
#define VELRUN_DML_CLIENT_REMOTE_REMOTE_CHANNEL_H_

#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "dml/client/remote/remote_subscription.h"
#include "dml/client/remote/update_cache.h"
#include "dml/view_management.h"

namespace Dml {
namespace Client {

class RemoteChannel final : public RemoteSubscriptionBase {
 public:
  RemoteChannel(std::shared_ptr<Binding::AccessPoint> access_point, uint32_t interest, uint32_t subscriber,
                std::shared_ptr<InMemoryUpdateCache> cache);
  // A pending Read completes with 0xF90002.
  ~RemoteChannel() override;

  // Completes before it returns when updates or a failure are cached; a second Read while one is
  // pending fails with 0xFC000C.
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override;

  const ViewManagement::TopicID& Topic() const;

 private:
  class Removal;

  const std::shared_ptr<Removal> removal_;
  const std::shared_ptr<InMemoryUpdateCache> cache_;
};

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_REMOTE_CHANNEL_H_
