// Resolution and description over the translating item provider on a local in-memory core.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "qarn/human/describe.h"
#include "qarn/human/machines.h"
#include "qarn/human/resolution.h"
#include "qarn/qvd/item_fixtures.h"
#include "qarn/qvd/translating_item_provider.h"

namespace {

using namespace QarnTest;

// The view's side: the types the provider reports, the root, and requests forwarded to it.
class ProviderHierarchy final : public Qarn::Qlm::Hierarchy, private Qarn::Qlm::ItemTypeProcessor {
 public:
  ProviderHierarchy(Qarn::Qlm::ItemProvider& provider, ItemKey root) : provider_(provider), root_(std::move(root)) {
    const Common::Error error = RunToEnd([&](Async::ActionHandler& h) { return provider_.ReportProvidedTypes(*this, h); });
    EXPECT_FALSE(error) << Utf8(Common::Error::ToText(error));
  }

  ItemKey GetRootKey() const override { return root_; }
  std::shared_ptr<const ItemType> FindType(const std::string& type_id) const override {
    auto found = types_.find(type_id);
    return found == types_.end() ? nullptr : found->second;
  }
  void ForEachType(Qarn::Qlm::ItemTypeConsumer& consumer) const override {
    for (const auto& entry : types_) {
      if (consumer.OnItemType(entry.second)) return;
    }
  }
  std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Qarn::Qlm::Options& options,
                                          Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override {
    return provider_.ResolveItem(key, options, consumer, handler);
  }
  std::shared_ptr<Async::Job> ReportChildren(const ItemKey& parent, const Qarn::Qlm::Options& options,
                                             Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override {
    return provider_.ReportChildren(parent, options, consumer, handler);
  }

 private:
  void OnItemType(std::shared_ptr<const ItemType> type) override {
    std::lock_guard<std::mutex> hold(mutex_);
    types_[type->GetTypeId()] = std::move(type);
  }

  Qarn::Qlm::ItemProvider& provider_;
  const ItemKey root_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const ItemType>> types_;
};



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
