#include "qarn/qlm/hierarchy.h"

#include <gtest/gtest.h>

#include "qarn/qlm/errors.h"
#include "qarn/qlm/scripted_hierarchy.h"
#include "support/trace_capture.h"

namespace {

using namespace QarnTest;
using Qarn::Qlm::RouteDecision;

// Logs every item's name; decides by name (Descend for names it does not know).
class NameRouter final : public Qarn::Qlm::HierarchyRouter {
 public:
  explicit NameRouter(std::map<std::string, RouteDecision> decisions = {}) : decisions_(std::move(decisions)) {}
  RouteDecision Route(std::unique_ptr<Item> item) override {
    const std::string name = Utf8(item->GetName());
    seen.push_back(name);
    auto found = decisions_.find(name);
    return found == decisions_.end() ? RouteDecision::Descend : found->second;
  }
  std::vector<std::string> seen;

 private:
  std::map<std::string, RouteDecision> decisions_;
};

class NameCollector final : public Qarn::Qlm::ItemConsumer {
 public:
  explicit NameCollector(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool OnItem(std::unique_ptr<Item> item) override {
    names.push_back(Utf8(item->GetName()));
    return names.size() == stop_after_;
  }
  std::vector<std::string> names;

 private:
  size_t stop_after_;
};

ItemKey K(const char16_t* id, const char* type = "node") { return ItemKey(id, type); }

// R -> A, B; A -> A1, A2; B -> B1.
class Walk : public testing::Test {
 protected:
  void SetUp() override {
    h_.Add(K(u"R"), u"R");
    h_.Add(K(u"A"), u"A", {K(u"R")});
    h_.Add(K(u"B"), u"B", {K(u"R")});
    h_.Add(K(u"A1"), u"A1", {K(u"A")});
    h_.Add(K(u"A2"), u"A2", {K(u"A")});
    h_.Add(K(u"B1"), u"B1", {K(u"B")});
  }
  Common::Error Follow(NameRouter& router, const ItemKey& start = K(u"R")) {
    return RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Qlm::FollowHierarchy(h_, start, nullptr, router, handler);
    });
  }
  ScriptedHierarchy h_;
};

TEST_F(Walk, DepthFirstWithSkipAndStop) {
  struct Case {
    std::map<std::string, RouteDecision> decisions;
    std::vector<std::string> seen;
    std::vector<std::string> requests;
  };
  const RouteDecision kSkip = RouteDecision::Skip;
  const RouteDecision kStop = RouteDecision::Stop;
  const Case cases[] = {
      // Children are routed as their report comes, then followed one subtree after another.
      {{}, {"R", "A", "B", "A1", "A2", "B1"},
       {"resolve R", "children R", "children A", "children A1", "children A2", "children B", "children B1"}},
      {{{"A", kSkip}}, {"R", "A", "B", "B1"}, {"resolve R", "children R", "children B", "children B1"}},
      // A Stop under A ends A's report at once, and B's walk never reports.
      {{{"A1", kStop}}, {"R", "A", "B", "A1"}, {"resolve R", "children R", "children A"}},
      {{{"R", kSkip}}, {"R"}, {"resolve R"}},
      {{{"R", kStop}}, {"R"}, {"resolve R"}},
  };
  for (const Case& c : cases) {
    ScriptedHierarchy& h = h_;
    NameRouter router(c.decisions);
    const size_t before = h.Log().size();
    EXPECT_FALSE(Follow(router));
    EXPECT_EQ(router.seen, c.seen);
    const std::vector<std::string> log = h.Log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()), c.requests);
  }
}

TEST_F(Walk, StartWithoutItemFails) {
  NameRouter router;
  const Common::Error error = Follow(router, K(u"nobody"));
  EXPECT_EQ(Codes(error), std::vector<uint32_t>{0x014B000F});
  EXPECT_EQ(Utf8(error.GetText()), "Error has occurred while resolving a QLM item.");
  EXPECT_TRUE(router.seen.empty());
}

TEST_F(Walk, RequestFailurePassesUnchanged) {
  h_.Fail(K(u"A"), Common::Error::Create(0x5C0001, 0x00070005));
  NameRouter router;
  EXPECT_EQ(Codes(Follow(router)), std::vector<uint32_t>{0x00070005});
  EXPECT_EQ(router.seen, (std::vector<std::string>{"R", "A", "B"}));
}

TEST_F(Walk, ItemOnItsOwnPathIsSkipped) {
  // R is a child of A1 too, and A2 is its own child.
  ScriptedHierarchy h;
  h.Add(K(u"R"), u"R", {K(u"A1")});
  h.Add(K(u"A"), u"A", {K(u"R")});
  h.Add(K(u"A1"), u"A1", {K(u"A")});
  h.Add(K(u"A2"), u"A2", {K(u"A"), K(u"A2")});
  NameRouter router;
  EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Qlm::FollowHierarchy(h, K(u"R"), nullptr, router, handler);
  }));
  EXPECT_EQ(router.seen, (std::vector<std::string>{"R", "A", "A1", "A2"}));
}

// Shapes whose paths outnumber their items: each walk asks for the children of an item once, and
// routes (finds) an item once per parent that delivers it. Types: the root is "top", inner items are
// "group" (inside top or group), leaves "disk" (inside group).
TEST(WalkShapes, EachItemDescendedOnce) {
  struct Case {
    const char* name;
    std::function<void(ScriptedHierarchy&)> build;
    size_t routed;         // by a walk that descends everywhere
    size_t walk_children;  // its child reports
    size_t found;          // disks found by type
    size_t find_children;  // the child reports of that search
  };
  const auto group = [](const std::string& id) { return ItemKey(Common::FromUtf8(id), "group"); };
  const Case cases[] = {
      {"self-loop",
       [&](ScriptedHierarchy& h) {
         h.Add(K(u"R", "top"), u"R");
         h.Add(group("A"), u"A", {K(u"R", "top"), group("A")});
       },
       2, 2, 0, 2},
      {"diamond",
       [&](ScriptedHierarchy& h) {
         h.Add(K(u"R", "top"), u"R");
         h.Add(group("A"), u"A", {K(u"R", "top")});
         h.Add(group("B"), u"B", {K(u"R", "top")});
         h.Add(K(u"D", "disk"), u"D", {group("A"), group("B")});
       },
       5, 4, 2, 3},
      {"10-group clique",
       [&](ScriptedHierarchy& h) {
         h.Add(K(u"R", "top"), u"R");
         for (int i = 0; i < 10; ++i) {
           std::vector<ItemKey> parents{K(u"R", "top")};
           for (int j = 0; j < 10; ++j) {
             if (j != i) parents.push_back(group("g" + std::to_string(j)));
           }
           h.Add(group("g" + std::to_string(i)), Common::FromUtf8("g" + std::to_string(i)), parents);
         }
       },
       101, 11, 0, 11},
      {"16 stacked diamonds",
       [&](ScriptedHierarchy& h) {
         h.Add(K(u"R", "top"), u"R");
         std::vector<ItemKey> above{K(u"R", "top")};
         for (int level = 1; level <= 16; ++level) {
           std::vector<ItemKey> here;
           for (const char* side : {"a", "b"}) {
             const std::string id = side + std::to_string(level);
             here.push_back(h.Add(group(id), Common::FromUtf8(id), above));
           }
           above = here;
         }
         h.Add(K(u"disk", "disk"), u"disk", above);
       },
       65, 34, 2, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHierarchy h;
    h.AddType("top", {});
    h.AddType("group", {"top", "group"});
    h.AddType("disk", {"group"});
    c.build(h);

    NameRouter router;
    EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Qlm::FollowHierarchy(h, K(u"R", "top"), nullptr, router, handler);
    }));
    EXPECT_EQ(router.seen.size(), c.routed);
    std::map<std::string, size_t> asked;
    for (const std::string& line : h.Log()) {
      if (line.rfind("children ", 0) == 0) ++asked[line];
    }
    for (const auto& entry : asked) EXPECT_EQ(entry.second, 1u) << entry.first;
    EXPECT_EQ(asked.size(), c.walk_children);

    const size_t before = h.Log().size();
    NameCollector found;
    EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Qlm::FindItemsByType(h, "disk", nullptr, found, handler);
    }));
    EXPECT_EQ(found.names.size(), c.found);
    EXPECT_EQ(h.Log().size() - before - 1, c.find_children);  // after the root's look-up
  }
}

TEST_F(Walk, CancelReachesTheReportInFlight) {
  h_.SetMode(ScriptedHierarchy::Mode::kHeld);
  NameRouter router;
  Async::WaitingHandler done(true);
  std::shared_ptr<Async::Job> job = Qarn::Qlm::FollowHierarchy(h_, K(u"R"), nullptr, router, done);
  ASSERT_TRUE(job);
  h_.WaitHeld(1);
  h_.ReleaseHeld();  // the start item
  h_.WaitHeld(1);    // the root's children
  job->Cancel();
  EXPECT_EQ(Codes(done.Wait(0)), std::vector<uint32_t>{Async::kErrorCancelled});
  EXPECT_EQ(router.seen, std::vector<std::string>{"R"});
}

TEST(WalkDepth, ChainOfTenThousandInOneFrame) {
  ScriptedHierarchy h;
  const int kDepth = 10000;
  std::vector<ItemKey> keys;
  for (int i = 0; i < kDepth; ++i) {
    keys.push_back(K(Common::FromUtf8("n" + std::to_string(i)).c_str(), i % 2 == 0 ? "even" : "odd"));
    h.Add(keys.back(), Common::FromUtf8("n" + std::to_string(i)),
          i == 0 ? std::vector<ItemKey>{} : std::vector<ItemKey>{keys[static_cast<size_t>(i - 1)]});
  }
  NameRouter router;
  EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Qlm::FollowHierarchy(h, keys.front(), nullptr, router, handler);
  }));
  EXPECT_EQ(router.seen.size(), static_cast<size_t>(kDepth));
  EXPECT_EQ(router.seen.back(), "n9999");

  h.AddType("even", {"odd"});
  h.AddType("odd", {"even", "odd"});
  NameCollector found;
  EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Qlm::FindItemsByType(h, "odd", nullptr, found, handler);
  }));
  EXPECT_EQ(found.names.size(), static_cast<size_t>(kDepth / 2));
}

// top -> host1 (machine) -> g1 (group) -> d2 (disk); host1 -> d1 (disk) -> v1 (volume);
// top -> f (file) -> d9 (disk): a file cannot contain disks.
class ByType : public testing::Test {
 protected:
  void SetUp() override {
    h_.AddType("top", {});
    h_.AddType("machine", {"top"});
    h_.AddType("group", {"machine", "group", "lost"});
    h_.AddType("disk", {"machine", "group"});
    h_.AddType("volume", {"disk"});
    h_.AddType("file", {"top"});
    h_.AddType("ping", {"pong"});
    h_.AddType("pong", {"ping", "top"});
    h_.Add(K(u"top", "top"), u"top");
    h_.Add(K(u"host1", "machine"), u"host1", {K(u"top", "top")});
    h_.Add(K(u"g1", "group"), u"g1", {K(u"host1", "machine")});
    h_.Add(K(u"d1", "disk"), u"d1", {K(u"host1", "machine")});
    h_.Add(K(u"d2", "disk"), u"d2", {K(u"g1", "group")});
    h_.Add(K(u"v1", "volume"), u"v1", {K(u"d1", "disk")});
    h_.Add(K(u"f", "file"), u"f", {K(u"top", "top")});
    h_.Add(K(u"d9", "disk"), u"d9", {K(u"f", "file")});
  }
  Common::Error Find(const std::string& type, NameCollector& found) {
    return RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Qlm::FindItemsByType(h_, type, nullptr, found, handler);
    });
  }
  ScriptedHierarchy h_;
};

TEST_F(ByType, ThroughContainerTypesOnly) {
  velrun_test::TraceCapture trace;
  NameCollector found;
  EXPECT_FALSE(Find("disk", found));
  EXPECT_EQ(found.names, (std::vector<std::string>{"d1", "d2"}));
  // Disks are not self-nesting: no report below a disk; files are no containers.
  EXPECT_EQ(h_.Count("children d1"), 0u);
  EXPECT_EQ(h_.Count("children f"), 0u);
  // The unknown parent type of a container is traced at level 3.
  bool traced = false;
  for (const auto& entry : trace.Errors()) {
    traced |= entry.first == 3 && Utf8(entry.second.GetText()) == "Cannot find QLM item type 'lost'.";
  }
  EXPECT_TRUE(traced);
}

TEST_F(ByType, RootOfTheTypeAndTypesListingEachOther) {
  NameCollector top;
  EXPECT_FALSE(Find("top", top));
  EXPECT_EQ(top.names, std::vector<std::string>{"top"});
  EXPECT_EQ(h_.Log(), (std::vector<std::string>{"resolve top"}));

  NameCollector ping;
  EXPECT_FALSE(Find("ping", ping));
  EXPECT_TRUE(ping.names.empty());
}

TEST_F(ByType, ConsumerStopsTheWalk) {
  NameCollector first(1);
  EXPECT_FALSE(Find("disk", first));
  EXPECT_EQ(first.names, std::vector<std::string>{"d1"});
  EXPECT_EQ(h_.Count("children g1"), 0u);
}

TEST_F(ByType, UnknownTypeFailsWithoutAWalk) {
  NameCollector found;
  const Common::Error error = Find("nope", found);
  EXPECT_EQ(Codes(error), std::vector<uint32_t>{0x014B0015});
  EXPECT_EQ(Utf8(error.GetText()), "Cannot find QLM item type 'nope'.");
  EXPECT_TRUE(h_.Log().empty());
}

}  // namespace
