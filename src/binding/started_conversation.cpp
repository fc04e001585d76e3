#include "binding/started_conversation.h"

namespace Binding {
namespace {

thread_local StartedConversationScope* t_scope = nullptr;

}  // namespace

StartedConversationScope::StartedConversationScope() : outer_(t_scope) { t_scope = this; }

StartedConversationScope::~StartedConversationScope() { t_scope = outer_; }

std::shared_ptr<Communication::Conversation> StartedConversationScope::Take() {
  std::shared_ptr<Communication::Conversation> started = started_.lock();
  started_.reset();
  return started;
}

bool StartedConversationScope::Open() { return t_scope != nullptr; }

void StartedConversationScope::Offer(const std::shared_ptr<Communication::Conversation>& conversation) {
  if (t_scope != nullptr) t_scope->started_ = conversation;
}

}  // namespace Binding
