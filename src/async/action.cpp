#include "async/action.h"

#include <atomic>

#include "common/message_catalogue.h"

namespace Async {
namespace {

std::atomic<uint32_t> g_entity_counter{0};

}  // namespace

uint32_t NextEntityId() { return g_entity_counter.fetch_add(1, std::memory_order_relaxed) + 1; }

EntityDescription::EntityDescription()
    : message_id(kUndefinedMessageId), text(Common::CatalogueText(Common::Msg::AsyncUndefinedJob)) {}

EntityDescription BaseJob::Describe() {
  return EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::AsyncUnidentifiedJob));
}

std::shared_ptr<Job> CompleteWithResult(Common::Error result, ActionHandler& handler) {
  handler.OnCompletion(std::move(result));
  return nullptr;
}

std::shared_ptr<Job> CompleteWithSuccess(ActionHandler& handler) { return CompleteWithResult(Common::Error(), handler); }

std::unique_ptr<Action> MakeImmediateResultAction(Common::Error result) {
  return std::make_unique<ImmediateResultAction>(std::move(result));
}

std::unique_ptr<Action> MakeSuccessAction() { return std::make_unique<ImmediateResultAction>(Common::Error()); }

}  // namespace Async
