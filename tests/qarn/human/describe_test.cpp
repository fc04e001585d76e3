#include "qarn/human/describe.h"

#include <gtest/gtest.h>

#include "qarn/human/machines.h"
#include "qarn/qlm/errors.h"

namespace {

using namespace QarnTest;


using Urls = std::vector<std::string>;

Common::Error Describe(ScriptedHierarchy& h, const ItemKey& key, UrlLog& log, const Qarn::Qlm::Options& options = nullptr,
                       const std::optional<Common::WString>& protocol = std::nullopt) {
  return RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Human::DescribeItem(key, options, log, h, handler, protocol);
  });
}

class Description : public testing::Test {
 protected:
  void SetUp() override { AddMachines(h_); }
  Urls Of(const ItemKey& key, const Qarn::Qlm::Options& options = nullptr,
          const std::optional<Common::WString>& protocol = std::nullopt) {
    UrlLog log;
    const Common::Error error = Describe(h_, key, log, options, protocol);
    EXPECT_FALSE(error) << Utf8(Common::Error::ToText(error));
    return log.urls;
  }
  ScriptedHierarchy h_;
};

TEST_F(Description, OwnTypeThenResponsibleTypesThenRoot) {
  EXPECT_EQ(Of(kC1), (Urls{"disk: host1/C:", "backup: host1/C:", "root: Host One/C:"}));
  // Shadow items are left out under the rules that name them.
  EXPECT_EQ(Of(kD), (Urls{"disk: host1/D:", "backup: host1/D:", "root: Host One/shown g1/D:"}));
  EXPECT_EQ(Of(kC3), (Urls{"disk: host2/C:", "backup: host2/C:", "root: shown grp/Host Two/shown g2/C:"}));
  // "FixedHumanRoot": below it, by names.
  const Qarn::Qlm::Options fixed(Comp({{"FixedHumanRoot", Qarn::Qlm::KeyToUnit(kHost1, F())}}));
  EXPECT_EQ(Of(kC1, fixed), (Urls{"disk: host1/C:", "backup: host1/C:", "root: C:"}));
  // A machine: its own name; the top: an empty path under "root".
  EXPECT_EQ(Of(kHost1), (Urls{"machine: host1", "root: Host One"}));
  EXPECT_EQ(Of(kTop), (Urls{"root: "}));
}

TEST_F(Description, MarkerTagLeavesOutTheOwnType) {
  const ItemKey marked = Qarn::Qlm::WithTag(ItemKey(u"m", "disk"), Qarn::Qlm::MarkerTagId, "1");
  h_.Add(marked, u"M:", {kHost1}, nullptr, u"M:");
  EXPECT_EQ(Of(marked), (Urls{"backup: host1/M:", "root: Host One/M:"}));
}

TEST_F(Description, ProtocolFilter) {
  EXPECT_EQ(Of(kC1, nullptr, Common::WString(u"backup")), (Urls{"backup: host1/C:"}));
  h_.AddType("disk", {"machine", "group"},
             Comp({{"AlternativeNames", Names({u"disk"})}, {"ResolveRoots", Names({u"machine"})},
                   {"HumanProtocols", Names({u"backup"})}}));
  EXPECT_EQ(Of(kC1, nullptr, Common::WString(u"disk")), (Urls{"disk: host1/C:", "backup: host1/C:"}));
  EXPECT_EQ(Of(kC1, nullptr, Common::WString(u"root")), (Urls{"root: Host One/C:"}));
}

TEST_F(Description, PathRefs) {
  h_.AddType("share", {"machine"},
             Comp({{"AlternativeNames", Names({u"share"})}, {"ResolveRoots", Names({u"machine"})},
                   {"HumanPathRefs", Names({u"Missing", u"Link"})}}));
  const ItemKey linked(u"s1", "share");
  const ItemKey numbered(u"s2", "share");
  h_.Add(linked, u"s1", {kHost1}, Comp({{"Link", Str(u"\\\\server\\s1")}}), u"s1");
  h_.Add(numbered, u"s2", {kHost1}, Comp({{"Link", DW(5)}}), u"s2");
  EXPECT_EQ(Of(linked), (Urls{"share: \\\\server\\s1", "root: Host One/s1"}));
  EXPECT_EQ(Of(numbered), (Urls{"share: host1/s2", "root: Host One/s2"}));

  UrlLog log;
  const Common::Error error = Describe(h_, ItemKey(u"gone", "share"), log);
  EXPECT_EQ(Codes(error), (std::vector<uint32_t>{0x014B000F, 0x014B0001}));
  EXPECT_EQ(Utf8(error.GetText()),
            "QLM: The item provider has not properly resolved an item with key '('gone','share')'. Report reason: QLM "
            "obtains human readable path to an item with the following key: '('gone','share')'.");
}

TEST(DescriptionRoutes, RouteTypesOrderAndSuppress) {
  ScriptedHierarchy h;
  h.AddType("machine", {}, MachineRules({u"machine"}));
  h.AddType("disk", {"machine"}, MachineRules({u"disk"}));
  const ItemKey top(u"top", "top");
  h.Add(top, u"top");
  h.Add(ItemKey(u"m1", "machine"), u"m1", {top});
  h.Add(ItemKey(u"m2", "machine"), u"m2", {top}, Comp({{"HumanRouteType", SDW(2)}}));
  h.Add(ItemKey(u"m3", "machine"), u"m3", {top}, Comp({{"HumanRouteType", SDW(-1)}}));
  h.Add(ItemKey(u"m4", "machine"), u"/", {top});
  h.Add(ItemKey(u"x", "disk"), u"x", {ItemKey(u"m1", "machine"), ItemKey(u"m2", "machine")});
  h.Add(ItemKey(u"y", "disk"), u"y", {ItemKey(u"m3", "machine"), ItemKey(u"m1", "machine")});
  h.Add(ItemKey(u"z", "disk"), u"z", {ItemKey(u"m4", "machine")});
  const Qarn::Qlm::Options by_name(Comp({{"HumanMatchByDisplayName", Bool(false)}}));
  const std::pair<ItemKey, Urls> cases[] = {
      {ItemKey(u"x", "disk"), {"disk: m2/x", "disk: m1/x", "root: m2/x", "root: m1/x"}},
      {ItemKey(u"y", "disk"), {"disk: m1/y", "root: m1/y"}},
      {ItemKey(u"z", "disk"), {"disk: /z", "root: /z"}},
  };
  for (const auto& c : cases) {
    UrlLog log;
    EXPECT_FALSE(Describe(h, c.first, log, by_name));
    EXPECT_EQ(log.urls, c.second);
  }
  UrlLog first(1);
  EXPECT_FALSE(Describe(h, ItemKey(u"x", "disk"), first, by_name));
  EXPECT_EQ(first.urls, Urls{"disk: m2/x"});
}

TEST(DescriptionRoutes, CycleFailsAndDeepChainIsDescribed) {
  ScriptedHierarchy h;
  h.Add(ItemKey(u"top", "n"), u"top");
  h.Add(ItemKey(u"a", "n"), u"a", {ItemKey(u"b", "n")});
  h.Add(ItemKey(u"b", "n"), u"b", {ItemKey(u"a", "n")});
  UrlLog cyclic;
  EXPECT_EQ(Codes(Describe(h, ItemKey(u"a", "n"), cyclic)), std::vector<uint32_t>{0x014B000F});
  EXPECT_TRUE(cyclic.urls.empty());

  const int kDepth = 10000;
  ItemKey parent(u"top", "n");
  for (int i = 0; i < kDepth; ++i) {
    const ItemKey key(Common::FromUtf8("k" + std::to_string(i)), "n");
    h.Add(key, u"e", {parent});
    parent = key;
  }
  UrlLog deep;
  EXPECT_FALSE(Describe(h, parent, deep, Qarn::Qlm::Options(Comp({{"HumanMatchByDisplayName", Bool(false)}}))));
  ASSERT_EQ(deep.urls.size(), 1u);
  EXPECT_EQ(deep.urls[0].size(), std::string("root: ").size() + 2 * kDepth - 1);
}

TEST_F(Description, CancelInFlight) {
  h_.SetMode(ScriptedHierarchy::Mode::kHeld);
  UrlLog log;
  Async::WaitingHandler done(true);
  std::shared_ptr<Async::Job> job = Qarn::Human::DescribeItem(kC1, nullptr, log, h_, done);
  h_.WaitHeld(1);
  job->Cancel();
  EXPECT_TRUE(Async::IsCancelled(done.Wait(0)));
  EXPECT_TRUE(log.urls.empty());
}

}  // namespace
