#include "data/delegating.h"

#include "data/errors.h"

namespace Data {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("data/delegating.cpp");
}  // namespace

void DelegatingConnection::ExecuteScript(const std::string&) { throw Errors::ScriptNotImplemented(VELRUN_TAG(1)); }

std::shared_ptr<Async::Job> ConnectionWithRegistry::Commit(Async::ActionHandler& handler) {
  registry_->ResetSetUsage();
  return DelegatingConnection::Commit(handler);
}

std::shared_ptr<Async::Job> ConnectionWithRegistry::Rollback(Async::ActionHandler& handler) {
  registry_->ResetSetUsage();
  return DelegatingConnection::Rollback(handler);
}

}  // namespace Data
