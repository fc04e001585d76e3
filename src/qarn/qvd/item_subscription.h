// The subscribe operations of the translating provider: a Dml subscription on the request, the
// current items reported at once, and a Qarn::Qlm::ItemUpdateSubscription whose reads turn the
// Dml changes into item events through a per-subscription object cache.
//
// Changes are looked up in the cache under Dml::GetIdByKey of the key Dml hands over, the identity
// under which the objects entered it, so keys that carry "DmlTimeStamp" keep their events. An update
// or deletion of an object the subscription never saw gives no event; changes that cannot be
// translated (a patch that is no packed diff, an object that is no item) are traced at level 3 and
// dropped, and the read goes on.
#ifndef VELRUN_QARN_QVD_ITEM_SUBSCRIPTION_H_
#define VELRUN_QARN_QVD_ITEM_SUBSCRIPTION_H_

#include <memory>

#include "dml/post_office.h"
#include "por/unit_factory.h"
#include "qarn/qlm/item_provider.h"

namespace Qarn {
namespace Qvd {

// Subscribes with the finished request (settings applied). Every current item goes to `consumer`
// (its answer is not heeded: the current items are never cut short); on success `slot` holds the
// subscription before the handler is called, on failure it keeps what it held.
std::shared_ptr<Async::Job> StartItemSubscription(Dml::PostOffice& office, Por::Construction::UnitFactory& factory,
                                                  Dml::ViewSpec request, Qlm::ItemConsumer& consumer,
                                                  std::unique_ptr<Qlm::ItemUpdateSubscription>& slot,
                                                  Async::ActionHandler& handler);

}  // namespace Qvd
}  // namespace Qarn

#endif  // VELRUN_QARN_QVD_ITEM_SUBSCRIPTION_H_
