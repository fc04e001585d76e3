// Qarn::Qlm::ProviderHierarchy: a view's tree over an item provider, for walks and URL operations:
// a fixed root key, the types the provider reported (it is the processor that receives them, from
// any thread), and the provider's item requests. The provider must outlive it.
#ifndef VELRUN_QARN_QLM_PROVIDER_HIERARCHY_H_
#define VELRUN_QARN_QLM_PROVIDER_HIERARCHY_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qarn/qlm/hierarchy.h"

namespace Qarn {
namespace Qlm {

class ProviderHierarchy : public Hierarchy, public ItemTypeProcessor {
 public:
  ProviderHierarchy(ItemKey root, ItemProvider& provider) : root_(std::move(root)), provider_(provider) {}

  ItemKey GetRootKey() const override { return root_; }
  std::shared_ptr<const ItemType> FindType(const std::string& type_id) const override;
  void ForEachType(ItemTypeConsumer& consumer) const override;
  std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Options& options, ItemConsumer& consumer,
                                          Async::ActionHandler& handler) override {
    return provider_.ResolveItem(key, options, consumer, handler);
  }
  std::shared_ptr<Async::Job> ReportChildren(const ItemKey& parent, const Options& options, ItemConsumer& consumer,
                                             Async::ActionHandler& handler) override {
    return provider_.ReportChildren(parent, options, consumer, handler);
  }
  std::shared_ptr<Async::Job> ReportMatchingChildren(const ItemKey& parent, const ChildNames& names,
                                                     const Options& options, ItemConsumer& consumer,
                                                     Async::ActionHandler& handler) override {
    return provider_.ReportMatchingChildren(parent, names, options, consumer, handler);
  }
  bool OffersNamedItems() const override { return provider_.OffersNamedItems(); }
  std::shared_ptr<Async::Job> ReportNamedItems(const ChildNames& names, uint32_t limit, const Options& options,
                                               ItemConsumer& consumer, Async::ActionHandler& handler) override {
    return provider_.ReportNamedItems(names, limit, options, consumer, handler);
  }

  void OnItemType(std::shared_ptr<const ItemType> type) override;

 private:
  const ItemKey root_;
  ItemProvider& provider_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const ItemType>> types_;
};

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_PROVIDER_HIERARCHY_H_
