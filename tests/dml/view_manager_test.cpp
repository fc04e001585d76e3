// The ViewManager proxy and the ObjectManager requests against the test host's services: what each
// call sends (recorded by the host) and what the caller's variables hold afterwards, also against a
// ViewManager of version 1.
#include "dml/view_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/watchdog.h"
#include "dml/object_manager.h"
#include "por/unit_fixtures.h"
#include "por/util/construction_text.h"
#include "support/direct_access_point.h"
#include "support/service_host.h"

namespace Dml {
namespace ViewManagement {
namespace {

using Por::Testing::DW;
using Por::Testing::Str;
using ServiceManagement::InterfaceInfo;

SharedUnit Shared(Por::Testing::UnitPtr unit) { return SharedUnit(std::move(unit)); }

class ViewManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Host().Started()) << host.Host().Output();
    conversation = host.OverTcp();
    ASSERT_NE(conversation, nullptr);
  }

  std::shared_ptr<Binding::AccessPoint> AccessPoint(uint32_t view_version = 2) {
    return std::make_shared<velrun_test::DirectAccessPoint>(
        std::vector<InterfaceInfo>{{271, view_version, 1, 0}, {274, 1, 1, 0}}, velrun_test::RunOn(*conversation));
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::ServiceHost host;
  std::unique_ptr<Communication::Conversation> conversation;
};

TEST_F(ViewManagerTest, OpenDynamicViewSendsTheViewIdItHoldsAndTakesTheServers) {
  host.Settings("view-id 42\nsnapshot DWord(5).End()\nsnapshot String('a').End()\n");
  ViewManager_Proxy views(AccessPoint());
  uint32_t view = 7;
  UnitList snapshot{Shared(DW(1))};
  ASSERT_FALSE(views.OpenDynamicView(ViewSpec(Shared(DW(3)), nullptr), view, snapshot));
  EXPECT_EQ(view, 42u);
  ASSERT_EQ(snapshot.size(), 2u);
  ASSERT_NE(snapshot[1], nullptr);
  EXPECT_EQ(Common::ToUtf8(UnitConstructorFormat::WriteUnitConstructionText(*snapshot[1])), ".String(\"a\").End()");
  ASSERT_EQ(host.Calls().size(), 1u);
  EXPECT_EQ(host.Calls()[0].rfind("call OpenDynamicView v2 viewID=7 pattern=", 0), 0u) << host.Calls()[0];

  host.Settings("fail OpenDynamicView 0x123456\nview-id 43\n");
  EXPECT_EQ(views.OpenDynamicView(ViewSpec(), view, snapshot).GetCode(), 0x123456u);
  EXPECT_EQ(view, 42u);
  EXPECT_EQ(snapshot.size(), 2u);
}

TEST_F(ViewManagerTest, OpenStaticViewEmptiesTheSnapshotFirst) {
  ViewManager_Proxy views(AccessPoint());
  UnitList snapshot{Shared(DW(1)), Shared(DW(2))};
  ASSERT_FALSE(views.OpenStaticView(ViewSpec(), snapshot));
  EXPECT_TRUE(snapshot.empty());
  host.Settings("snapshot String('x').End()\n");
  ASSERT_FALSE(views.OpenStaticView(ViewSpec(), snapshot));
  EXPECT_EQ(snapshot.size(), 1u);
  // The snapshot travels to the service with what it held.
  EXPECT_EQ(host.Calls()[0].rfind("call OpenStaticView v2 snapshot=2 ", 0), 0u) << host.Calls()[0];
}

TEST_F(ViewManagerTest, SubscriptionsRoundTrip) {
  host.Settings("view-id 9\nsnapshot DWord(8).End()\n");
  ViewManager_Proxy views(AccessPoint());
  Subscription subscription;
  ASSERT_FALSE(views.Subscribe(SubscriptionSpec(), subscription));
  EXPECT_EQ(subscription.id, 9u);
  TopicSpec spec;
  spec.subscription = subscription.id;
  Topic topic;
  ASSERT_FALSE(views.AddInterest(spec, topic));
  EXPECT_EQ(topic.id.subscriber, 9u);
  EXPECT_EQ(topic.id.interest, 1u);
  EXPECT_EQ(topic.content.size(), 1u);
  SubscriptionContent content;
  content.topicUpdates.resize(3);
  ASSERT_FALSE(views.ReadSubscription(9, content));
  EXPECT_TRUE(content.topicUpdates.empty());
  std::vector<ViewUpdate> updates(2);
  ASSERT_FALSE(views.AcquireUpdates(4, updates));
  EXPECT_TRUE(updates.empty());
  ASSERT_FALSE(views.RemoveInterest(topic.id));
  ASSERT_FALSE(views.Unsubscribe(9));
  ASSERT_FALSE(views.CloseView(4));
  const std::vector<std::string> calls = host.Calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], "call Subscribe v2");
  EXPECT_EQ(calls[1].rfind("call AddInterest v2 subscription=9 ", 0), 0u) << calls[1];
  EXPECT_EQ(calls[2], "call ReadSubscription v2 subscriber=9");
  EXPECT_EQ(calls[3], "call AcquireUpdates v2 viewID=4");
  EXPECT_EQ(calls[4], "call RemoveInterest v2 subscriber=9 interest=1");
  EXPECT_EQ(calls[5], "call Unsubscribe v2 subscriber=9");
  EXPECT_EQ(calls[6], "call CloseView v2 viewID=4");
}

TEST_F(ViewManagerTest, AgainstVersionOneOnlyTheViewMethodsWork) {
  host.Settings("view-version 1\nsnapshot DWord(5).End()\n");
  ViewManager_Proxy views(AccessPoint(1));
  Subscription subscription;
  subscription.id = 3;
  EXPECT_EQ(views.Subscribe(SubscriptionSpec(), subscription).GetCode(), 0xAD0017u);
  EXPECT_EQ(subscription.id, 3u);
  Topic topic;
  EXPECT_EQ(views.AddInterest(TopicSpec(), topic).GetCode(), 0xAD0017u);
  EXPECT_EQ(views.Unsubscribe(3).GetCode(), 0xAD0017u);
  UnitList snapshot;
  ASSERT_FALSE(views.OpenStaticView(ViewSpec(), snapshot));
  EXPECT_EQ(snapshot.size(), 1u);
  ASSERT_EQ(host.Calls().size(), 1u);
  EXPECT_EQ(host.Calls()[0].rfind("call OpenStaticView v1 ", 0), 0u) << host.Calls()[0];
}

TEST_F(ViewManagerTest, ObjectManagerRequestsReachTheServiceInOrder) {
  std::shared_ptr<Binding::AccessPoint> access_point = AccessPoint();
  ASSERT_FALSE(Binding::Invoke(*access_point, MakeRegisterObjectRequest(Shared(Str(u"o")))));
  ASSERT_FALSE(Binding::Invoke(*access_point, MakeUpdateObjectRequest(Shared(DW(1)), Shared(DW(2)))));
  ASSERT_FALSE(Binding::Invoke(*access_point, MakeUnregisterObjectRequest(nullptr)));
  host.Settings("fail UpdateObject 0xFC0001\n");
  EXPECT_EQ(Binding::Invoke(*access_point, MakeUpdateObjectRequest(nullptr, nullptr)).GetCode(), 0xFC0001u);
  const std::vector<std::string> calls = host.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "call RegisterObject object=.String(\"o\").End()");
  EXPECT_EQ(calls[1], "call UpdateObject objectId=.DWord(1).End() patch=.DWord(2).End()");
  EXPECT_EQ(calls[2], "call UnregisterObject objectId=none");
}

}  // namespace
}  // namespace ViewManagement
}  // namespace Dml
