#include "dml/view_manager.h"

#include "binding/typed_request.h"

namespace Dml {
namespace ViewManagement {
namespace {

using Binding::Detail::MakeTypedRequest;

Binding::MethodDescriptor Method(uint32_t id, const char* name) {
  // The view methods came with the first version, the subscription methods with the second.
  return Binding::DescribeMethod(kViewManagerId, id, "ViewManager", name, kViewManagerVersion, id <= 4 ? 1 : 2);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeOpenDynamicViewRequest(const ViewSpec& specification, uint32_t& viewID,
                                                             UnitList& snapshot) {
  return MakeTypedRequest<const ViewSpec&, uint32_t&, UnitList&>(
      Method(1, "OpenDynamicView"), {"specification", "viewID", "snapshot"}, specification, viewID, snapshot);
}

std::unique_ptr<Binding::Request> MakeOpenStaticViewRequest(const ViewSpec& specification, UnitList& snapshot) {
  return MakeTypedRequest<const ViewSpec&, UnitList&>(Method(2, "OpenStaticView"), {"specification", "snapshot"},
                                                      specification, snapshot);
}

std::unique_ptr<Binding::Request> MakeAcquireUpdatesRequest(uint32_t viewID, std::vector<ViewUpdate>& updates) {
  return MakeTypedRequest<uint32_t, std::vector<ViewUpdate>&>(Method(3, "AcquireUpdates"), {"viewID", "updates"},
                                                              viewID, updates);
}

std::unique_ptr<Binding::Request> MakeCloseViewRequest(uint32_t viewID) {
  return MakeTypedRequest<uint32_t>(Method(4, "CloseView"), {"viewID"}, viewID);
}

std::unique_ptr<Binding::Request> MakeSubscribeRequest(const SubscriptionSpec& spec, Subscription& subscription) {
  return MakeTypedRequest<const SubscriptionSpec&, Subscription&>(Method(5, "Subscribe"), {"spec", "subscription"},
                                                                  spec, subscription);
}

std::unique_ptr<Binding::Request> MakeAddInterestRequest(const TopicSpec& spec, Topic& topic) {
  return MakeTypedRequest<const TopicSpec&, Topic&>(Method(6, "AddInterest"), {"spec", "topic"}, spec, topic);
}

std::unique_ptr<Binding::Request> MakeReadSubscriptionRequest(uint32_t subscriber, SubscriptionContent& updates) {
  return MakeTypedRequest<uint32_t, SubscriptionContent&>(Method(7, "ReadSubscription"), {"subscriber", "updates"},
                                                          subscriber, updates);
}

std::unique_ptr<Binding::Request> MakeRemoveInterestRequest(const TopicID& topic) {
  return MakeTypedRequest<const TopicID&>(Method(8, "RemoveInterest"), {"topic"}, topic);
}

std::unique_ptr<Binding::Request> MakeUnsubscribeRequest(uint32_t subscriber) {
  return MakeTypedRequest<uint32_t>(Method(9, "Unsubscribe"), {"subscriber"}, subscriber);
}

Common::Error ViewManager_Proxy::OpenDynamicView(const ViewSpec& specification, uint32_t& viewID,
                                                 UnitList& snapshot) {
  return Binding::Invoke(*access_point_, MakeOpenDynamicViewRequest(specification, viewID, snapshot));
}

Common::Error ViewManager_Proxy::OpenStaticView(const ViewSpec& specification, UnitList& snapshot) {
  return Binding::Invoke(*access_point_, MakeOpenStaticViewRequest(specification, snapshot));
}

Common::Error ViewManager_Proxy::AcquireUpdates(uint32_t viewID, std::vector<ViewUpdate>& updates) {
  return Binding::Invoke(*access_point_, MakeAcquireUpdatesRequest(viewID, updates));
}

Common::Error ViewManager_Proxy::CloseView(uint32_t viewID) {
  return Binding::Invoke(*access_point_, MakeCloseViewRequest(viewID));
}

Common::Error ViewManager_Proxy::Subscribe(const SubscriptionSpec& spec, Subscription& subscription) {
  return Binding::Invoke(*access_point_, MakeSubscribeRequest(spec, subscription));
}

Common::Error ViewManager_Proxy::AddInterest(const TopicSpec& spec, Topic& topic) {
  return Binding::Invoke(*access_point_, MakeAddInterestRequest(spec, topic));
}

Common::Error ViewManager_Proxy::ReadSubscription(uint32_t subscriber, SubscriptionContent& updates) {
  return Binding::Invoke(*access_point_, MakeReadSubscriptionRequest(subscriber, updates));
}

Common::Error ViewManager_Proxy::RemoveInterest(const TopicID& topic) {
  return Binding::Invoke(*access_point_, MakeRemoveInterestRequest(topic));
}

Common::Error ViewManager_Proxy::Unsubscribe(uint32_t subscriber) {
  return Binding::Invoke(*access_point_, MakeUnsubscribeRequest(subscriber));
}

}  // namespace ViewManagement
}  // namespace Dml
