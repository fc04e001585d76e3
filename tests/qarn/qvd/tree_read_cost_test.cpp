// What the tree's calls read grows with their answers, not with the store: each call runs on a tree of
// many parents (9 children each, names repeating from parent to parent) at 1,000 and at 10,000 items,
// and the store's work for it (objects an in-memory read tests, rows a "sqlite-v2://" read steps) is
// counted once the call has run before (first reads may fill an index). The counts at both sizes are
// equal: a call reads its candidates, never every item.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dml/db/read_work.h"
#include "qarn/human/resolution.h"
#include "qarn/qlm/hierarchy.h"
#include "qarn/qvd/item_fixtures.h"
#include "qarn/qvd/translating_item_provider.h"

namespace {

using namespace QarnTest;

constexpr uint32_t kChildren = 9;
const ItemKey kRoot(u"root", "node");

ItemKey Key(uint32_t i) { return i == 0 ? kRoot : ItemKey(Common::FromUtf8("n" + std::to_string(i)), "node"); }
Common::WString Name(uint32_t i) { return Common::FromUtf8("c" + std::to_string((i - 1) % kChildren)); }
uint32_t Parent(uint32_t i) { return (i - 1) / kChildren; }

const ItemKey kBranch(u"branch", "node");
ItemKey BranchLeaf(uint32_t i) { return ItemKey(Common::FromUtf8("b" + std::to_string(i)), "node"); }

// Item i (from 1) is child (i - 1) % 9 of item (i - 1) / 9: the first items of a tree of any size
// are the same, and so are the answers of the calls below. A branch of 9 leaves under the root
// stays the same size for the walk.
void Fill(ItemDatabase& db, uint32_t size) {
  const Qarn::Qlm::ItemType type{"node", {"node"}, nullptr};
  ASSERT_FALSE(db.Store(Dml::UnitPtr(Qarn::Qlm::ItemTypeToUnit(type, F()))));
  std::vector<Dml::UnitPtr> items{ItemObject(kRoot, u"root", {}), ItemObject(kBranch, u"branch", {kRoot})};
  for (uint32_t i = 0; i < kChildren; ++i) items.push_back(ItemObject(BranchLeaf(i), Name(i + 1), {kBranch}));
  for (uint32_t i = 1; i + kChildren + 2 < size; ++i) items.push_back(ItemObject(Key(i), Name(i), {Key(Parent(i))}));
  db.StoreAll(items);
}

struct Counter final : Qarn::Qlm::ItemConsumer, Qarn::Qlm::HierarchyRouter {
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item>) override {
    ++count;
    return false;
  }
  Qarn::Qlm::RouteDecision Route(std::unique_ptr<Qarn::Qlm::Item>) override {
    ++count;
    return Qarn::Qlm::RouteDecision::Descend;
  }
  uint64_t count = 0;
};

struct Call {
  const char* name;
  uint64_t answers;
  std::function<std::shared_ptr<Async::Job>(Qarn::Qvd::TranslatingItemProvider&, Qarn::Qlm::Hierarchy&, Counter&,
                                            Async::ActionHandler&)>
      run;
};

// Item 4 has children 37..45; item 40 (its "c3") has 361..369.
const Call kCalls[] = {
    {"ResolveItem", 1,
     [](auto& provider, auto&, Counter& c, auto& h) { return provider.ResolveItem(Key(40), nullptr, c, h); }},
    {"ReportChildren", kChildren,
     [](auto& provider, auto&, Counter& c, auto& h) { return provider.ReportChildren(Key(4), nullptr, c, h); }},
    {"FindChild", 1,
     [](auto& provider, auto&, Counter& c, auto& h) { return provider.FindChild(Key(4), u"c3", nullptr, c, h); }},
    {"FollowHierarchy", 1 + kChildren,
     [](auto&, auto& hierarchy, Counter& c, auto& h) {
       return Qarn::Qlm::FollowHierarchy(hierarchy, kBranch, nullptr, c, h);
     }},
    // The whole-path request of a long path: only the items named as one of its elements (the root
    // and the branch; no item holds "AlternativeNames" or resolves case-insensitively) are read.
    {"ReportNamedItems", 2,
     [](auto& provider, auto&, Counter& c, auto& h) {
       const Qarn::Qlm::ChildNames names{{u"root", u"branch", u"nowhere"}, {}, false};
       return provider.ReportNamedItems(names, 100, nullptr, c, h);
     }},
    {"ResolveItemByDescription", 1,
     [](auto&, auto& hierarchy, Counter& c, auto& h) {
       // root/c3 (item 4)/c3 (item 40)/c4 (item 365), by display names
       return Qarn::Human::ResolveItemByDescription({Qarn::Human::kRootProtocol, u"shown c3/shown c3/shown c4"},
                                                    nullptr, c, hierarchy, h);
     }},
};

// The store's work for each call, run once before.
std::vector<uint64_t> WorkOfEachCall(const std::u16string& scheme, uint32_t size) {
  ItemDatabase db(scheme);
  Fill(db, size);
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), db.office(), F());
  ProviderHierarchy hierarchy(provider, kRoot);
  const bool memory = scheme == u"in-memory://";
  std::vector<uint64_t> work;
  for (const Call& call : kCalls) {
    uint64_t measured = 0;
    for (int round = 0; round < 2; ++round) {
      const Dml::ReadWork before = Dml::GetReadWork();
      Counter counter;
      const Common::Error error =
          RunSync([&](Async::ActionHandler& h) { return call.run(provider, hierarchy, counter, h); });
      const Dml::ReadWork after = Dml::GetReadWork();
      EXPECT_FALSE(error) << call.name << ": " << Common::ToUtf8(Common::Error::ToText(error));
      EXPECT_EQ(counter.count, call.answers) << call.name << " at " << size;
      measured = memory ? after.objects_tested - before.objects_tested : after.rows_stepped - before.rows_stepped;
    }
    work.push_back(measured);
  }
  return work;
}

class TreeReadCost : public testing::TestWithParam<const char16_t*> {};

TEST_P(TreeReadCost, EveryCallReadsAsMuchAtTenThousandItemsAsAtOneThousand) {
  const std::vector<uint64_t> small = WorkOfEachCall(GetParam(), 1000);
  const std::vector<uint64_t> large = WorkOfEachCall(GetParam(), 10000);
  for (size_t i = 0; i < std::size(kCalls); ++i) {
    EXPECT_EQ(small[i], large[i]) << kCalls[i].name;
    EXPECT_GT(small[i], 0u) << kCalls[i].name << ": nothing counted";
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, TreeReadCost, testing::Values(u"in-memory://", u"sqlite-v2://"),
                         [](const testing::TestParamInfo<const char16_t*>& info) {
                           return std::string(info.index == 0 ? "InMemory" : "SqliteV2");
                         });

}  // namespace
