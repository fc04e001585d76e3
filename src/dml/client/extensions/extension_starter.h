// Runs an extended request once it has been split: the parent request first (its accepted objects
// become child holders), then every branch's initial child report one after another, then the
// enriched objects to the caller's reader in the parents' order; for a Subscribe, the extension
// subscription takes the holders over at the end.
#ifndef VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_STARTER_H_
#define VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_STARTER_H_

#include <memory>

#include "dml/client/extensions/extension_subscription.h"

namespace Dml {

class ExtensionStarter {
 public:
  // The job's description.
  static constexpr Common::LineTag kMessageId = 0x36A7071CDE025450ULL;

  // `reader` must stay valid until the handler has been called; `subscription` is empty for a
  // Report. The job keeps itself alive until it has ended.
  static std::shared_ptr<Async::Job> Start(Por::Construction::UnitFactory& factory, PostOffice& office,
                                           ExtensionContext context, ViewSpec parent_view, ReportReader& reader,
                                           std::shared_ptr<ExtensionSubscription> subscription,
                                           Async::ActionHandler& handler);
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_STARTER_H_
