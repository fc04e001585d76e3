// The subscriptions of the remote post offices. Dml::Client::StandaloneRemoteSubscription follows
// one dynamic view of a "ViewManager" of version 1: each Read is one "AcquireUpdates" call; a
// failed or cancelled Read, and its destruction, close the view on the service.
#ifndef VELRUN_DML_CLIENT_REMOTE_REMOTE_SUBSCRIPTION_H_
#define VELRUN_DML_CLIENT_REMOTE_REMOTE_SUBSCRIPTION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "binding/access_point.h"
#include "dml/client/actions/delivery.h"
#include "dml/post_office.h"
#include "dml/view_management.h"

namespace Dml {
namespace Client {

class RemoteSubscriptionBase : public Subscription {
 public:
  virtual ~RemoteSubscriptionBase() = default;
};

// The updates as the guarded delivery takes them (Type, Key, PackedUpdate).
std::vector<UpdateRecord> ToUpdateRecords(std::vector<ViewManagement::ViewUpdate>&& updates);

class StandaloneRemoteSubscription final : public RemoteSubscriptionBase {
 public:
  StandaloneRemoteSubscription(std::shared_ptr<Binding::AccessPoint> access_point, uint32_t view_id);
  // Closes the view on the service without waiting for the answer.
  ~StandaloneRemoteSubscription() override;

  // Keep the subscription alive while a Read runs.
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override;

  uint32_t ViewId() const { return view_id_; }

 private:
  void CloseView();

  const std::shared_ptr<Binding::AccessPoint> access_point_;
  const uint32_t view_id_;
};

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_REMOTE_SUBSCRIPTION_H_
