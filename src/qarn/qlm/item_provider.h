// Qarn::Qlm::ItemProvider: the asynchronous source of items and item types. Every operation starts
// its work, returns the job (empty when it completed inside the call) and completes the handler
// exactly once; consumers, readers and out slots must stay valid until then. Consumers are called
// on the threads that deliver the answers, one call at a time per request.
//
// A request that matches nothing succeeds without a consumer call: deciding that an item was not
// found is the caller's. Objects that cannot be read as items are skipped (traced at level 3), never
// failing the request.
#ifndef VELRUN_QARN_QLM_ITEM_PROVIDER_H_
#define VELRUN_QARN_QLM_ITEM_PROVIDER_H_

#include <memory>
#include <string>
#include <vector>

#include "async/action.h"
#include "qarn/qlm/item.h"

namespace Qarn {
namespace Qlm {

class ItemConsumer : public Common::NonCopyable {
 public:
  // Takes the item; true asks for no further items of this request.
  virtual bool OnItem(std::unique_ptr<Item> item) = 0;
};

class ItemTypeProcessor : public Common::NonCopyable {
 public:
  virtual void OnItemType(std::shared_ptr<const ItemType> type) = 0;
};

// An item that is gone: its key and path element as last seen.
struct ItemReference {
  ItemKey key;
  Common::WString name;
};

class ItemUpdateReader : public Common::NonCopyable {
 public:
  virtual void OnItemCreated(std::unique_ptr<Item> item) = 0;
  // The whole item after the change.
  virtual void OnItemUpdated(std::unique_ptr<Item> item) = 0;
  virtual void OnItemDeleted(const ItemReference& item) = 0;
};

// An open subscription; destroying it closes it. It must outlive the read jobs it started.
class ItemUpdateSubscription : public Common::NonCopyable {
 public:
  // Hands the reader the changes since the previous read (waiting for one when there is none). One
  // read at a time.
  virtual std::shared_ptr<Async::Job> Read(ItemUpdateReader& reader, Async::ActionHandler& handler) = 0;
};

// What one step of a path can match: items whose name (with `display_names`, display name) or an
// alternative name is one of `names`, items whose names compare case-insensitively, and items of
// one of `types` (the shadow layer a walk opens up).
struct ChildNames {
  std::vector<Common::WString> names;
  std::vector<std::string> types;
  bool display_names = false;
};

// `options` may be null; when given it is a composite of view options passed on to the source.
class ItemProvider : public Common::NonCopyable {
 public:
  using Options = std::shared_ptr<const Por::View::Unit>;

  virtual std::shared_ptr<Async::Job> ReportProvidedTypes(ItemTypeProcessor& processor,
                                                          Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Options& options,
                                                  ItemConsumer& consumer, Async::ActionHandler& handler) = 0;
  // Reports the current item to `consumer`, then puts the subscription into `subscription` before
  // the handler is called (on success only; on failure the slot keeps what it held).
  virtual std::shared_ptr<Async::Job> SubscribeOnItem(const ItemKey& key, const Options& options,
                                                      ItemConsumer& consumer,
                                                      std::unique_ptr<ItemUpdateSubscription>& subscription,
                                                      Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> FindChild(const ItemKey& parent, const Common::WString& name,
                                                const Options& options, ItemConsumer& consumer,
                                                Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> ReportChildren(const ItemKey& parent, const Options& options,
                                                     ItemConsumer& consumer, Async::ActionHandler& handler) = 0;
  // The children that can match `names`, in the order ReportChildren gives them (any more children
  // among them change nothing for a caller that matches them again). By default every child.
  virtual std::shared_ptr<Async::Job> ReportMatchingChildren(const ItemKey& parent, const ChildNames& names,
                                                             const Options& options, ItemConsumer& consumer,
                                                             Async::ActionHandler& handler) {
    static_cast<void>(names);
    return ReportChildren(parent, options, consumer, handler);
  }
  // The items of the whole tree that can match `names`, whatever their parents, at most `limit` of
  // them, in the order the source keeps them (ReportChildren's order among siblings). Only for a
  // provider that offers it; by default none.
  virtual bool OffersNamedItems() const { return false; }
  virtual std::shared_ptr<Async::Job> ReportNamedItems(const ChildNames& names, uint32_t limit,
                                                       const Options& options, ItemConsumer& consumer,
                                                       Async::ActionHandler& handler) {
    static_cast<void>(names), static_cast<void>(limit), static_cast<void>(options), static_cast<void>(consumer);
    return Async::CompleteWithSuccess(handler);
  }
  virtual std::shared_ptr<Async::Job> SubscribeOnChildren(const ItemKey& parent, const Options& options,
                                                          ItemConsumer& consumer,
                                                          std::unique_ptr<ItemUpdateSubscription>& subscription,
                                                          Async::ActionHandler& handler) = 0;
};

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_ITEM_PROVIDER_H_
