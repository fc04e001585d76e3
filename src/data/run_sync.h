// Runs a data-layer operation that reports through a handler (Begin, Commit, Rollback, Execute,
// Read) and blocks until its result: an exception thrown by the start becomes the result too.
//
//   Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return connection.Commit(h); });
#ifndef VELRUN_DATA_RUN_SYNC_H_
#define VELRUN_DATA_RUN_SYNC_H_

#include <functional>
#include <memory>

#include "async/action.h"
#include "common/error.h"

namespace Data {

using StartFunction = std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>;

Common::Error RunSync(const StartFunction& start);

}  // namespace Data

#endif  // VELRUN_DATA_RUN_SYNC_H_
