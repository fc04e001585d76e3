// Dml::DataGateway: the single door of one core's writes and view set-ups. Its commit gateway puts
// every write and every view set-up in one first-come, first-served line, so at most one of them
// touches the store at a time. A write holds the gateway through its store transaction, the trigger
// waves and the posting of its changes to the core's dispatcher; a view holds it from before its
// snapshot until its dynamic reader is registered with the dispatcher. So a subscription sees every
// committed change exactly once: in its snapshot or in its stream.
#ifndef VELRUN_DML_SERVER_DATA_GATEWAY_H_
#define VELRUN_DML_SERVER_DATA_GATEWAY_H_

#include <memory>

#include "dml/client/options/pattern_factory.h"
#include "dml/data_view.h"
#include "dml/post_office.h"
#include "dml/server/core_storage.h"
#include "dml/triggers.h"
#include "dml/view_spec.h"

namespace Dml {

// Register, Update and Unregister write through the core's storage behind the commit gateway; each
// job keeps itself alive, and the storage's result (triggers and commit included) reaches the
// handler unchanged.
class DataGateway : public ObjectRegistry {
 public:
  // Takes the commit gateway through `view`'s Lock, hands it the started static reader (Collect)
  // and then the started dynamic reader (Present, which releases the gateway). The job owns the
  // view until it ends; a failing step ends it with that step's error.
  virtual std::shared_ptr<Async::Job> SetView(std::unique_ptr<DataView> view, const ViewSpec& spec,
                                              Async::ActionHandler& handler) = 0;
  // Stops the dispatcher: writes still commit, subscriptions receive nothing more. Idempotent.
  virtual void Shutdown() = 0;
};

// All four are borrowed and must outlive the gateway; `triggers` runs before every store commit.
// Throws the error of a storage that cannot be made.
std::unique_ptr<DataGateway> MakeDataGateway(const PatternFactory& patterns, Por::Construction::UnitFactory& factory,
                                             StorageProvider& provider, TriggerProcessor& triggers);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_DATA_GATEWAY_H_
