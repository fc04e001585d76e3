// Dml::Client::ChanneledRemotePostOffice: the post office of a remote Dml service whose
// "ViewManager" has subscriber channels (any version but 1). Reports are those of the plain remote
// post office; every Subscribe adds an interest ("AddInterest") to the one remote subscriber of the
// access point and hands out a RemoteChannel, fed by that subscriber's single pull cycle.
#ifndef VELRUN_DML_CLIENT_REMOTE_CHANNELED_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_REMOTE_CHANNELED_POST_OFFICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "dml/client/remote/remote_post_office.h"
#include "dml/client/remote/subscription_dispatcher.h"

namespace Dml {
namespace Client {

class ChanneledRemotePostOffice final : public RemotePostOffice {
 public:
  explicit ChanneledRemotePostOffice(std::shared_ptr<Binding::AccessPoint> access_point);
  // Lets the dispatchers go (see RemoteSubscriptionDispatcher's destructor).
  ~ChanneledRemotePostOffice() override;

  // A failed "Subscribe" of the remote subscriber, or an earlier failure of its pulls, completes the
  // handler before the call returns; else the slot receives a RemoteChannel once the interest is
  // added and its snapshot delivered to `initial`.
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;

  // The dispatcher of the access point, by its serial number (made on first use).
  std::shared_ptr<RemoteSubscriptionDispatcher> GetDispatcher();

 private:
  std::mutex lock_;
  std::map<uint32_t, std::shared_ptr<RemoteSubscriptionDispatcher>> dispatchers_;
};

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_CHANNELED_POST_OFFICE_H_
