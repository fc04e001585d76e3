#include "qarn/qlm/item_routes.h"

#include <gtest/gtest.h>

#include "qarn/qlm/errors.h"
#include "qarn/qlm/scripted_hierarchy.h"

namespace {

using namespace QarnTest;

class NameLine final : public Qarn::Qlm::RouteElementProcessor {
 public:
  bool OnElement(std::shared_ptr<const Item> item) override {
    if (!line.empty()) line += "/";
    line += Utf8(item->GetName());
    items.push_back(item);
    return false;
  }
  std::string line;
  std::vector<std::shared_ptr<const Item>> items;
};

// Every route as "top/.../item", checked the other way round too; stops after `stop_after`.
class RouteLog final : public Qarn::Qlm::ItemRouteProcessor {
 public:
  explicit RouteLog(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool ProcessRoute(const Qarn::Qlm::ItemRoute& route) override {
    NameLine down;
    EXPECT_FALSE(route.ForEachFromRoot(down));
    NameLine up;
    route.ForEachFromItem(up);
    EXPECT_EQ(down.items.size(), up.items.size());
    routes.push_back(down.line);
    tops.push_back(down.items.front());
    return routes.size() == stop_after_;
  }
  std::vector<std::string> routes;
  std::vector<std::shared_ptr<const Item>> tops;

 private:
  size_t stop_after_;
};

ItemKey K(const char16_t* id) { return ItemKey(id, "node"); }

class Routes : public testing::Test {
 protected:
  Common::Error Enumerate(const ItemKey& start, RouteLog& log) {
    Qarn::Qlm::HierarchyToItemCollection collection(h_);
    return RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Qlm::EnumerateRoutes(collection, start, nullptr, log, handler);
    });
  }
  ScriptedHierarchy h_;
};

TEST_F(Routes, RootAlone) {
  h_.Add(K(u"R"), u"R");
  RouteLog log;
  EXPECT_FALSE(Enumerate(K(u"R"), log));
  EXPECT_EQ(log.routes, std::vector<std::string>{"R"});
}

TEST_F(Routes, DiamondGivesBothRoutesAndStoresTheTopOnce) {
  h_.Add(K(u"R"), u"R");
  h_.Add(K(u"A"), u"A", {K(u"R")});
  h_.Add(K(u"B"), u"B", {K(u"R")});
  h_.Add(K(u"item"), u"item", {K(u"A"), K(u"B")});
  RouteLog log;
  EXPECT_FALSE(Enumerate(K(u"item"), log));
  EXPECT_EQ(log.routes, (std::vector<std::string>{"R/A/item", "R/B/item"}));
  EXPECT_EQ(h_.Count("resolve R"), 2u);
  EXPECT_EQ(log.tops[0], log.tops[1]);
}

TEST_F(Routes, ChoiceNearestTheTopVariesFastest) {
  h_.Add(K(u"T1"), u"T1");
  h_.Add(K(u"T2"), u"T2");
  h_.Add(K(u"P1"), u"P1", {K(u"T1"), K(u"T2")});
  h_.Add(K(u"P2"), u"P2", {K(u"T1")});
  h_.Add(K(u"item"), u"item", {K(u"P1"), K(u"P2")});
  RouteLog log;
  EXPECT_FALSE(Enumerate(K(u"item"), log));
  EXPECT_EQ(log.routes, (std::vector<std::string>{"T1/P1/item", "T2/P1/item", "T1/P2/item"}));

  RouteLog first(1);
  EXPECT_FALSE(Enumerate(K(u"item"), first));
  EXPECT_EQ(first.routes, std::vector<std::string>{"T1/P1/item"});
}

TEST_F(Routes, FailedLookUps) {
  h_.Add(K(u"R"), u"R");
  h_.Add(K(u"E"), u"E", {K(u"R")}, Por::Testing::Comp({{"ErrorItemInfo", Por::Testing::Err(0x00070009)}}));
  h_.Add(K(u"P"), u"P", {K(u"R")});
  h_.Add(K(u"broken"), u"broken", {K(u"P"), K(u"E")});
  h_.Add(K(u"orphan"), u"orphan", {K(u"gone")});
  h_.Fail(K(u"P"), Common::Error::Create(0x5C0002, 0x00070005));

  struct Case {
    ItemKey start;
    std::vector<uint32_t> codes;
    std::string text;
  };
  const Case cases[] = {
      {K(u"orphan"), {0x014B000F, 0x014B0001},
       "QLM: The item provider has not properly resolved an item with key '('gone','node')'. Report reason: While "
       "enumerating routes, the item provider has reported that the item with key '('gone','node')' is the parent "
       "of an item with key '('orphan','node')'."},
      {K(u"nobody"), {0x014B000F, 0x014B0001},
       "QLM: The item provider has not properly resolved an item with key '('nobody','node')'. Report reason: "
       "Starting route enumeration for '('nobody','node')'."},
      {K(u"E"), {0x014B000F, 0x014B002C, 0x00070009}, ""},
      {K(u"broken"), {0x014B000F, 0x00070005}, ""},
  };
  for (const Case& c : cases) {
    RouteLog log;
    const Common::Error error = Enumerate(c.start, log);
    EXPECT_EQ(Codes(error), c.codes) << Utf8(Common::Error::ToText(error));
    if (!c.text.empty()) {
      EXPECT_EQ(Utf8(error.GetText()), c.text);
    }
    EXPECT_TRUE(log.routes.empty());
  }
}

TEST_F(Routes, ParentCycleFails) {
  h_.Add(K(u"A"), u"A", {K(u"B")});
  h_.Add(K(u"B"), u"B", {K(u"C")});
  h_.Add(K(u"C"), u"C", {K(u"A")});
  h_.Add(K(u"self"), u"self", {K(u"self")});
  for (const ItemKey& start : {K(u"A"), K(u"self")}) {
    RouteLog log;
    const Common::Error error = Enumerate(start, log);
    EXPECT_EQ(Codes(error), std::vector<uint32_t>{0x014B000F});
    EXPECT_EQ(Utf8(error.GetText()), "Error has occurred while resolving a QLM item.");
    EXPECT_TRUE(log.routes.empty());
  }
}

TEST_F(Routes, ChainOfTenThousand) {
  const int kDepth = 10000;
  std::vector<ItemKey> keys;
  for (int i = 0; i < kDepth; ++i) {
    keys.push_back(K(Common::FromUtf8("n" + std::to_string(i)).c_str()));
    h_.Add(keys.back(), u"n", i == 0 ? std::vector<ItemKey>{} : std::vector<ItemKey>{keys[static_cast<size_t>(i - 1)]});
  }
  RouteLog log;
  EXPECT_FALSE(Enumerate(keys.back(), log));
  ASSERT_EQ(log.routes.size(), 1u);
  EXPECT_EQ(log.routes[0].size(), static_cast<size_t>(2 * kDepth - 1));
}

TEST_F(Routes, GenerationOfFiftyLookedUpAtOnce) {
  h_.SetMode(ScriptedHierarchy::Mode::kThreaded);
  h_.Add(K(u"R"), u"R");
  std::vector<ItemKey> parents;
  for (int i = 0; i < 50; ++i) {
    parents.push_back(K(Common::FromUtf8("p" + std::to_string(i)).c_str()));
    h_.Add(parents.back(), u"p", {K(u"R")});
  }
  h_.Add(K(u"item"), u"item", parents);
  RouteLog log;
  EXPECT_FALSE(Enumerate(K(u"item"), log));
  EXPECT_EQ(log.routes.size(), 50u);
  EXPECT_EQ(h_.Count("resolve R"), 50u);
}

TEST_F(Routes, CancelReachesTheLookUpsInFlight) {
  h_.Add(K(u"R"), u"R");
  h_.Add(K(u"A"), u"A", {K(u"R")});
  h_.Add(K(u"B"), u"B", {K(u"R")});
  h_.Add(K(u"item"), u"item", {K(u"A"), K(u"B")});
  h_.SetMode(ScriptedHierarchy::Mode::kHeld);
  Qarn::Qlm::HierarchyToItemCollection collection(h_);
  RouteLog log;
  Async::WaitingHandler done(true);
  std::shared_ptr<Async::Job> job = Qarn::Qlm::EnumerateRoutes(collection, K(u"item"), nullptr, log, done);
  h_.WaitHeld(1);
  h_.ReleaseHeld();
  h_.WaitHeld(2);  // A and B side by side
  job->Cancel();
  EXPECT_TRUE(Async::IsCancelled(done.Wait(0)));
  EXPECT_TRUE(log.routes.empty());
}

}  // namespace
