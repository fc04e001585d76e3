// Dml::ViewManagement::ViewManager (component 271): how a client reads and follows a data server's
// objects: dynamic views (a snapshot, then updates), static views (a snapshot only) and topic
// subscriptions. ViewManager_Proxy calls a remote one through an access point; the Dml client runs
// the request factories' requests asynchronously itself.
#ifndef VELRUN_DML_VIEW_MANAGER_H_
#define VELRUN_DML_VIEW_MANAGER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "binding/access_point.h"
#include "binding/request.h"
#include "common/error.h"
#include "dml/view_management.h"
#include "dml/view_spec.h"

namespace Dml {
namespace ViewManagement {

constexpr uint32_t kViewManagerId = 271;
// Methods from Subscribe on need a service of this version.
constexpr uint64_t kViewManagerVersion = 2;

using UnitList = std::vector<SharedUnit>;

class ViewManager {
 public:
  virtual ~ViewManager() = default;
  virtual Common::Error OpenDynamicView(const ViewSpec& specification, uint32_t& viewID, UnitList& snapshot) = 0;
  virtual Common::Error OpenStaticView(const ViewSpec& specification, UnitList& snapshot) = 0;
  virtual Common::Error AcquireUpdates(uint32_t viewID, std::vector<ViewUpdate>& updates) = 0;
  virtual Common::Error CloseView(uint32_t viewID) = 0;
  virtual Common::Error Subscribe(const SubscriptionSpec& spec, Subscription& subscription) = 0;
  virtual Common::Error AddInterest(const TopicSpec& spec, Topic& topic) = 0;
  virtual Common::Error ReadSubscription(uint32_t subscriber, SubscriptionContent& updates) = 0;
  virtual Common::Error RemoveInterest(const TopicID& topic) = 0;
  virtual Common::Error Unsubscribe(uint32_t subscriber) = 0;
};

// Every call waits for the service's reply. Outputs are also sent with the values they hold, and
// are replaced only by a successful reply that holds them; vectors are cleared first.
class ViewManager_Proxy final : public ViewManager {
 public:
  explicit ViewManager_Proxy(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(std::move(access_point)) {}

  Common::Error OpenDynamicView(const ViewSpec& specification, uint32_t& viewID, UnitList& snapshot) override;
  Common::Error OpenStaticView(const ViewSpec& specification, UnitList& snapshot) override;
  Common::Error AcquireUpdates(uint32_t viewID, std::vector<ViewUpdate>& updates) override;
  Common::Error CloseView(uint32_t viewID) override;
  Common::Error Subscribe(const SubscriptionSpec& spec, Subscription& subscription) override;
  Common::Error AddInterest(const TopicSpec& spec, Topic& topic) override;
  Common::Error ReadSubscription(uint32_t subscriber, SubscriptionContent& updates) override;
  Common::Error RemoveInterest(const TopicID& topic) override;
  Common::Error Unsubscribe(uint32_t subscriber) override;

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
};

// The requests of the nine methods. Output variables receive the reply and must outlive the
// request's job; inputs are copied.
std::unique_ptr<Binding::Request> MakeOpenDynamicViewRequest(const ViewSpec& specification, uint32_t& viewID,
                                                             UnitList& snapshot);
std::unique_ptr<Binding::Request> MakeOpenStaticViewRequest(const ViewSpec& specification, UnitList& snapshot);
std::unique_ptr<Binding::Request> MakeAcquireUpdatesRequest(uint32_t viewID, std::vector<ViewUpdate>& updates);
std::unique_ptr<Binding::Request> MakeCloseViewRequest(uint32_t viewID);
std::unique_ptr<Binding::Request> MakeSubscribeRequest(const SubscriptionSpec& spec, Subscription& subscription);
std::unique_ptr<Binding::Request> MakeAddInterestRequest(const TopicSpec& spec, Topic& topic);
std::unique_ptr<Binding::Request> MakeReadSubscriptionRequest(uint32_t subscriber, SubscriptionContent& updates);
std::unique_ptr<Binding::Request> MakeRemoveInterestRequest(const TopicID& topic);
std::unique_ptr<Binding::Request> MakeUnsubscribeRequest(uint32_t subscriber);

}  // namespace ViewManagement
}  // namespace Dml

#endif  // VELRUN_DML_VIEW_MANAGER_H_
