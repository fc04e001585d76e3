// Resolution and description over the translating item provider on a local in-memory core.
#include <gtest/gtest.h>

#include "qarn/human/describe.h"
#include "qarn/human/machines.h"
#include "qarn/human/resolution.h"
#include "qarn/qvd/item_fixtures.h"
#include "qarn/qvd/translating_item_provider.h"

namespace {

using namespace QarnTest;

TEST(OverTheProvider, ResolveAndDescribe) {
  ItemDatabase db(u"in-memory://");
  const ItemType types[] = {{"top", {}, nullptr},
                            {"group", {"top", "machine"}, nullptr},
                            {"machine", {"top", "group"}, MachineRules({u"machine"})},
                            {"disk", {"machine", "group"}, MachineRules({u"disk"})}};
  for (const ItemType& type : types) ASSERT_FALSE(db.Store(Dml::UnitPtr(Qarn::Qlm::ItemTypeToUnit(type, F()))));
  db.StoreAll({ItemObject(kTop, u"top", {}, u"Top"), ItemObject(kHost1, u"host1", {kTop}, u"Host One"),
               ItemObject(kG1, u"g1", {kHost1}), ItemObject(kC1, u"C:", {kG1}, u"C:"),
               ItemObject(kGrp, u"grp", {kTop}), ItemObject(kHost2, u"host2", {kGrp}, u"Host Two"),
               ItemObject(kC2, u"C:", {kHost2}, u"C:")});
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), db.office(), F());
  ProviderHierarchy h(provider, kTop);

  const std::pair<Qarn::Human::Description, std::vector<ItemKey>> resolutions[] = {
      {{u"disk", u"host1/C:"}, {kC1}},
      {{u"disk", u"host2/C:"}, {kC2}},
      {{u"root", u"Host One/C:"}, {}},  // the group is no shadow under "root"
      {{u"root", u"Host One/shown g1/C:"}, {kC1}},
      {{u"machine", u"host3"}, {}},
  };
  for (const auto& r : resolutions) {
    KeyCollector found;
    const Common::Error error = RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Human::ResolveItemByDescription(r.first, nullptr, found, h, handler);
    });
    EXPECT_FALSE(error) << Utf8(Common::Error::ToText(error));
    EXPECT_EQ(found.keys, r.second) << Utf8(r.first.protocol) << ":" << Utf8(r.first.path);
  }

  UrlLog log;
  EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Human::DescribeItem(kC2, nullptr, log, h, handler);
  }));
  EXPECT_EQ(log.urls, (std::vector<std::string>{"disk: host2/C:", "root: shown grp/Host Two/C:"}));
}

}  // namespace

namespace {

// The provider's hierarchy as a walk that lists every child sees it: ReportMatchingChildren falls
// back to ReportChildren. Counts the items each listing hands over.
class Listing final : public Qarn::Qlm::Hierarchy {
 public:
  Listing(Qarn::Qlm::Hierarchy& inner, bool narrowed) : inner_(inner), narrowed_(narrowed) {}
  ItemKey GetRootKey() const override { return inner_.GetRootKey(); }
  std::shared_ptr<const Qarn::Qlm::ItemType> FindType(const std::string& type_id) const override {
    return inner_.FindType(type_id);
  }
  void ForEachType(Qarn::Qlm::ItemTypeConsumer& consumer) const override { inner_.ForEachType(consumer); }
  std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Qarn::Qlm::Options& options,
                                          Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override {
    return inner_.ResolveItem(key, options, consumer, handler);
  }
  std::shared_ptr<Async::Job> ReportChildren(const ItemKey& parent, const Qarn::Qlm::Options& options,
                                             Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override {
    ++requests;
    counting_ = std::make_unique<Counting>(consumer, delivered);
    return inner_.ReportChildren(parent, options, *counting_, handler);
  }
  std::shared_ptr<Async::Job> ReportMatchingChildren(const ItemKey& parent, const Qarn::Qlm::ChildNames& names,
                                                     const Qarn::Qlm::Options& options,
                                                     Qarn::Qlm::ItemConsumer& consumer,
                                                     Async::ActionHandler& handler) override {
    if (!narrowed_) return ReportChildren(parent, options, consumer, handler);
    ++requests;
    counting_ = std::make_unique<Counting>(consumer, delivered);
    return inner_.ReportMatchingChildren(parent, names, options, *counting_, handler);
  }
  bool OffersNamedItems() const override { return narrowed_ && inner_.OffersNamedItems(); }
  std::shared_ptr<Async::Job> ReportNamedItems(const Qarn::Qlm::ChildNames& names, uint32_t limit,
                                               const Qarn::Qlm::Options& options, Qarn::Qlm::ItemConsumer& consumer,
                                               Async::ActionHandler& handler) override {
    ++requests;
    counting_ = std::make_unique<Counting>(consumer, delivered);
    return inner_.ReportNamedItems(names, limit, options, *counting_, handler);
  }
  size_t delivered = 0;
  size_t requests = 0;

 private:
  struct Counting final : Qarn::Qlm::ItemConsumer {
    Counting(Qarn::Qlm::ItemConsumer& next, size_t& count) : next(next), count(count) {}
    bool OnItem(std::unique_ptr<Qarn::Qlm::Item> item) override {
      ++count;
      return next.OnItem(std::move(item));
    }
    Qarn::Qlm::ItemConsumer& next;
    size_t& count;
  };
  Qarn::Qlm::Hierarchy& inner_;
  const bool narrowed_;
  std::unique_ptr<Counting> counting_;
};

Dml::UnitPtr Named(const ItemKey& key, const Common::WString& name, const ItemKey& parent, UnitPtr attributes) {
  const ReadOnlyItem item(key, name, {parent}, u"shown " + name, std::move(attributes));
  return Dml::UnitPtr(Qarn::Qlm::ItemToUnit(item, u"", F()));
}

class NarrowedResolution : public testing::TestWithParam<const char16_t*> {};

// A walk that asks only for the children that can match finds what one listing every child finds,
// on every store, while the service hands over the matches alone.
TEST_P(NarrowedResolution, FindsWhatAListingFindsFromTheMatchesAlone) {
  ItemDatabase db(GetParam());
  const ItemType types[] = {{"top", {}, nullptr},
                            {"group", {"top", "machine", "group"}, nullptr},
                            {"machine", {"top", "group"}, MachineRules({u"machine"})},
                            {"disk", {"machine", "group"}, MachineRules({u"disk"})}};
  for (const ItemType& type : types) ASSERT_FALSE(db.Store(Dml::UnitPtr(Qarn::Qlm::ItemTypeToUnit(type, F()))));
  const ItemKey crowd(u"crowd", "machine");
  std::vector<Dml::UnitPtr> items{ItemObject(kTop, u"top", {}, u"Top"), ItemObject(crowd, u"crowd", {kTop})};
  constexpr int kSiblings = 300;
  for (int i = 0; i < kSiblings; ++i) {
    const Common::WString name = Common::FromUtf8("d" + std::to_string(i));
    items.push_back(ItemObject(ItemKey(name, "disk"), name, {crowd}));
  }
  // A group (shadow layer) holding a disk, a disk named case-insensitively, one with alternative
  // names, and a second "d7" that comes too late to be taken.
  const ItemKey group(u"shadow", "group");
  items.push_back(ItemObject(group, u"shadow", {crowd}));
  items.push_back(ItemObject(ItemKey(u"deep", "disk"), u"Deep", {group}));
  items.push_back(Named(ItemKey(u"loud", "disk"), u"LOUD", crowd, Comp({{"CaseSensitiveResolveFlag", Bool(false)}})));
  items.push_back(Named(ItemKey(u"aka", "disk"), u"aka", crowd, Comp({{"AlternativeNames", Names({u"x", u"other"})}})));
  items.push_back(ItemObject(ItemKey(u"d7 again", "disk"), u"d7", {crowd}));
  // A chain of 20 below the crowd: its path asks once for what can match any of its elements.
  Common::WString chain = u"crowd";
  for (int i = 0; i < 20; ++i) {
    const Common::WString name = Common::FromUtf8("e" + std::to_string(i));
    items.push_back(ItemObject(ItemKey(name, "disk"), name, {i == 0 ? crowd : ItemKey(Common::FromUtf8("e" + std::to_string(i - 1)), "disk")}));
    chain += u"/" + name;
  }
  db.StoreAll(items);
  Qarn::Qvd::ProviderSettings settings;
  settings.whole_path_requests = true;
  Qarn::Qvd::TranslatingItemProvider provider(settings, db.office(), F());
  ProviderHierarchy hierarchy(provider, kTop);
  const Qarn::Human::Description urls[] = {
      {u"disk", u"crowd/d7"},   {u"disk", u"crowd/Deep"}, {u"disk", u"crowd/loud"}, {u"disk", u"crowd/other"},
      {u"disk", u"crowd/aka"},  {u"disk", u"crowd/none"}, {u"root", u"shown crowd/shown d250"},
      {u"root", u"shown crowd/shown shadow/shown Deep"}, {u"machine", u"crowd"}, {u"disk", chain},
      {u"disk", chain + u"/none"},
  };
  for (const Qarn::Human::Description& url : urls) {
    SCOPED_TRACE(Utf8(url.protocol) + ":" + Utf8(url.path));
    std::vector<ItemKey> found[2];
    size_t delivered[2];
    size_t requests[2];
    for (int narrowed = 0; narrowed < 2; ++narrowed) {
      Listing listing(hierarchy, narrowed == 1);
      KeyCollector keys;
      const Common::Error error = RunToEnd([&](Async::ActionHandler& handler) {
        return Qarn::Human::ResolveItemByDescription(url, nullptr, keys, listing, handler);
      });
      EXPECT_FALSE(error) << Utf8(Common::Error::ToText(error));
      found[narrowed] = keys.keys;
      delivered[narrowed] = listing.delivered;
      requests[narrowed] = listing.requests;
    }
    EXPECT_EQ(found[1], found[0]);
    // The crowd's 300 disks are listed whole by the listing walk, never by the narrowed one, which
    // asks for a long path's candidates once.
    EXPECT_LT(delivered[1], 40u) << "a listing walk took " << delivered[0];
    if (url.path.size() > 40) {
      EXPECT_LE(requests[1], 3u) << "a listing walk asked " << requests[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, NarrowedResolution, kItemStores, ItemStoreName);

}  // namespace
