// Dml::RunHoldingGateway: runs a body behind an exclusive passage of a gateway, held from before
// the body starts until it has completed. Unlike Async::RunBehindGateway the body's result passes
// unchanged (not wrapped into the flow-control job's error), and the job keeps itself alive until
// its handler has been called, so the caller may drop it.
#ifndef VELRUN_DML_SERVER_GATEWAY_HOLD_H_
#define VELRUN_DML_SERVER_GATEWAY_HOLD_H_

#include <functional>
#include <memory>

#include "async/gateway.h"
#include "common/message_catalogue.h"

namespace Dml {

using GatewayBody = std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>;

// `description` names the job. Empty when everything completed inside the call.
std::shared_ptr<Async::Job> RunHoldingGateway(Async::Gateway& gateway, Common::Msg::Id description, GatewayBody body,
                                              Async::ActionHandler& handler);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_GATEWAY_HOLD_H_
