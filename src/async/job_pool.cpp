#include "async/job_pool.h"

#include "async/errors.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"

namespace Async {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("async/job_pool.cpp");

}  // namespace

void ErrorDecoratingHandler::OnCompletion(Common::Error result) {
  if (!result || IsCancelled(result)) return;
  HandleFailure(decorator_ ? decorator_(result) : result);
}

void DebugTracingHandler::HandleFailure(const Common::Error& error) {
  if (error && error.GetCode() != 0) Common::TraceError(Common::kTraceDebug, error);
}

JobPool::JobPool(std::string name, Common::LineTag message_id, ActionHandler* default_handler)
    : name_(std::move(name)),
      entity_(message_id, Common::WidenBytes(name_)),
      registry_(entity_),
      default_handler_(default_handler) {}

JobPool::~JobPool() { registry_.ShutdownAndWait(); }

std::shared_ptr<Job> JobPool::Execute(Action& action, std::shared_ptr<ActionHandler> handler) {
  return registry_.Execute(action, std::move(handler), *this);
}

void JobPool::OnCompletion(const Common::Error& result, std::shared_ptr<ActionHandler>& handler) {
  if (handler) {
    handler->OnCompletion(result);
  } else if (default_handler_ != nullptr) {
    default_handler_->OnCompletion(result);
  } else if (result && !IsCancelled(result)) {
    Common::Error error = Common::Error::CreateWithText(VELRUN_TAG(1), kErrorUnhandled,
                                                        Common::MessageCatalogue::Wide(Common::Msg::AsyncUnhandledError));
    error.SetCause(result);
    Common::TraceError(Common::kTraceWarning, error);
  }
}

void JobPool::Shutdown() {
  const Common::Error result = registry_.ShutdownSync(true);
  if (!result || IsCancelled(result)) return;
  Common::Error error = Common::Error::CreateWithText(
      VELRUN_TAG(2), kErrorEntityShutdownFailed,
      Core::FormatTokens(Common::CatalogueText(Common::Msg::AsyncEntityShutdownFailed), name_));
  error.SetCause(result);
  Common::TraceError(Common::kTraceDebug, error);
}

}  // namespace Async
