// "ReverseReportOrder" on every store: the read's page is taken in its forward order (by the sort
// keys, ties and unsorted reads by object id) and delivered from its end. Base stores deliver their
// page backwards themselves; stores that merge, filter or page what the stores below deliver (the
// composite, the write-back cache, constraint relaxing) read forward and reverse the page here.
#ifndef VELRUN_DML_STORES_REVERSED_READS_H_
#define VELRUN_DML_STORES_REVERSED_READS_H_

#include <functional>
#include <memory>

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// A read of `request` (without "ReverseReportOrder") into `consumer`.
using ForwardRead = std::function<std::shared_ptr<Async::Job>(const ReportSpecification& request,
                                                              ObjectConsumer& consumer, Async::ActionHandler& handler)>;

// Reads the request forward through `read`, then hands the objects to `consumer` last first. The
// consumer sees nothing of a read that failed.
std::shared_ptr<Async::Job> ReadReversed(const ReportSpecification& request, ObjectConsumer& consumer,
                                         Async::ActionHandler& handler, ForwardRead read);

// The same for an iteration: `out` holds the collection at once, standing on the page's last
// object when the read has completed.
std::shared_ptr<Async::Job> BeginReversedIteration(const ReportSpecification& request,
                                                   std::unique_ptr<ObjectIterator>& out,
                                                   Por::Construction::UnitFactory& factory,
                                                   Async::ActionHandler& handler, ForwardRead read);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_REVERSED_READS_H_
