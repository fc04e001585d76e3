// Route enumeration: every route along which an item can be reached from the top of the tree, an
// item having as many parents as its unit form lists. EnumerateRoutes looks the item and all its
// ancestors up through an item collection, one generation of unknown parents at a time (the
// look-ups of a generation side by side), then hands every route from a top item down to the item
// to a processor, one after another, until the processor asks to stop. Routes vary the parent
// choice nearest the top fastest; the first route always takes the first parent.
#ifndef VELRUN_QARN_QLM_ITEM_ROUTES_H_
#define VELRUN_QARN_QLM_ITEM_ROUTES_H_

#include <memory>

#include "qarn/qlm/hierarchy.h"

namespace Qarn {
namespace Qlm {

class RouteElementProcessor : public Common::NonCopyable {
 public:
  // True stops the pass.
  virtual bool OnElement(std::shared_ptr<const Item> item) = 0;
};

// One route, valid during the ProcessRoute call that lends it.
class ItemRoute : public Common::NonCopyable {
 public:
  // From the top item down to the item; true when the processor stopped the pass.
  virtual bool ForEachFromRoot(RouteElementProcessor& processor) const = 0;
  // From the item up to the top item.
  virtual void ForEachFromItem(RouteElementProcessor& processor) const = 0;
};

class ItemRouteProcessor : public Common::NonCopyable {
 public:
  // True stops the enumeration. A Common::Error thrown here ends it with that error.
  virtual bool ProcessRoute(const ItemRoute& route) = 0;
};

// The collection and the processor must outlive the job; the caller may drop the handle. Any failed
// look-up fails the enumeration before a route is handed out: 0x014B000F "QLM: The item provider has
// not properly resolved an item with key '{0}'. Report reason: {1}" over the look-up's error, over
// 0x014B0001 when no item came, over 0x014B002C and the item's error for an error item. A key met
// again on the route being built (parents that make a cycle) fails with 0x014B000F "Error has
// occurred while resolving a QLM item.". Cancel reaches the look-ups and the routes' loop.
std::shared_ptr<Async::Job> EnumerateRoutes(ItemCollection& collection, const ItemKey& start, const Options& options,
                                            ItemRouteProcessor& processor, Async::ActionHandler& handler);

// 0x014B000F "QLM: The item provider has not properly resolved an item with key '{0}'. Report
// reason: {1}" over `cause`: how a failed look-up of the item tree reads.
Common::Error MakeNotResolvedError(Common::LineTag tag, const ItemKey& key, const Common::WString& reason,
                                   const Common::Error& cause);
// The cause of a look-up that found no item: 0x014B0001 with the key's text.
Common::Error MakeReportSkippedError(Common::LineTag tag, const ItemKey& key);

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_ITEM_ROUTES_H_
