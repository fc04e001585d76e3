// Qarn::Qlm::Hierarchy: the items of one tree view as its walks see them: the root key, the item
// types, and two item requests (one item by key, the children of an item) with the semantics of the
// item provider. The walks built on it:
//   FollowHierarchy  visits items downwards from a start item, asking a router for every item met
//                    whether to skip it, descend into its children or stop the whole walk; the
//                    children of an item are routed as its report delivers them, then the descended
//                    ones are followed one after another, each with its whole subtree (depth first).
//   FindItemsByType  reports every item of one type reachable from the root, descending only
//                    through items whose type can contain that type (transitively).
//
// Walks keep their path in the heap, never on the stack: a chain of any depth is walked in one frame,
// also when the hierarchy answers inside its calls. An item whose key is already on the path from
// the start (parent data that makes a cycle) is skipped without being routed. The children of an
// item are asked for at most once per walk: an item with several parents is routed once for each
// parent whose report delivers it, but followed the first time only. One report runs at a
// time, so the router and consumers are never called concurrently within one walk, though possibly
// on different threads one after another. The hierarchy, router and consumer must outlive the job;
// the caller may drop the job handle.
#ifndef VELRUN_QARN_QLM_HIERARCHY_H_
#define VELRUN_QARN_QLM_HIERARCHY_H_

#include <memory>
#include <string>

#include "qarn/qlm/item_provider.h"

namespace Qarn {
namespace Qlm {

using Options = ItemProvider::Options;

class ItemTypeConsumer : public Common::NonCopyable {
 public:
  // True stops the enumeration.
  virtual bool OnItemType(std::shared_ptr<const ItemType> type) = 0;
};

class Hierarchy : public Common::NonCopyable {
 public:
  virtual ItemKey GetRootKey() const = 0;
  // Null when the hierarchy has no such type.
  virtual std::shared_ptr<const ItemType> FindType(const std::string& type_id) const = 0;
  // Every type in type-id order until the consumer answers true.
  virtual void ForEachType(ItemTypeConsumer& consumer) const = 0;
  virtual std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Options& options,
                                                  ItemConsumer& consumer, Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> ReportChildren(const ItemKey& parent, const Options& options,
                                                     ItemConsumer& consumer, Async::ActionHandler& handler) = 0;
  // As ItemProvider::ReportMatchingChildren; by default every child.
  virtual std::shared_ptr<Async::Job> ReportMatchingChildren(const ItemKey& parent, const ChildNames& names,
                                                             const Options& options, ItemConsumer& consumer,
                                                             Async::ActionHandler& handler) {
    static_cast<void>(names);
    return ReportChildren(parent, options, consumer, handler);
  }
  // As ItemProvider::OffersNamedItems and ReportNamedItems.
  virtual bool OffersNamedItems() const { return false; }
  virtual std::shared_ptr<Async::Job> ReportNamedItems(const ChildNames& names, uint32_t limit,
                                                       const Options& options, ItemConsumer& consumer,
                                                       Async::ActionHandler& handler) {
    static_cast<void>(names), static_cast<void>(limit), static_cast<void>(options), static_cast<void>(consumer);
    return Async::CompleteWithSuccess(handler);
  }
};

enum class RouteDecision : int {
  Skip = 0,     // do not look at the item's children
  Descend = 1,  // follow its children
  Stop = 2,     // end the whole walk (with success)
};

class HierarchyRouter : public Common::NonCopyable {
 public:
  virtual RouteDecision Route(std::unique_ptr<Item> item) = 0;
};

// Looks up one item by key: what the route enumeration needs of a tree.
class ItemCollection : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Options& options,
                                                  ItemConsumer& consumer, Async::ActionHandler& handler) = 0;
};

// The hierarchy's look-up as an item collection; the hierarchy must outlive it.
class HierarchyToItemCollection final : public ItemCollection {
 public:
  explicit HierarchyToItemCollection(Hierarchy& hierarchy) : hierarchy_(hierarchy) {}
  std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Options& options, ItemConsumer& consumer,
                                          Async::ActionHandler& handler) override {
    return hierarchy_.ResolveItem(key, options, consumer, handler);
  }

 private:
  Hierarchy& hierarchy_;
};

// Routes the first item that `start` resolves to, then follows the children while the router
// descends. A start key without an item fails with 0x014B000F "Error has occurred while resolving
// a QLM item."; failures of the hierarchy's requests fail the walk unchanged.
std::shared_ptr<Async::Job> FollowHierarchy(Hierarchy& hierarchy, const ItemKey& start, const Options& options,
                                            HierarchyRouter& router, Async::ActionHandler& handler);

// The root goes through the same test as every other item. A consumer answering true stops the
// walk (with success). An unknown `type_id` completes the handler at once with 0x014B0015 "Cannot
// find QLM item type '{0}'."; an unknown parent type is traced at level 3 and only loses the
// branches that would have needed it.
std::shared_ptr<Async::Job> FindItemsByType(Hierarchy& hierarchy, const std::string& type_id, const Options& options,
                                            ItemConsumer& consumer, Async::ActionHandler& handler);

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_HIERARCHY_H_
