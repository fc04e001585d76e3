// Binding::StartedConversationScope: hands a thread that starts a job and then waits for it the
// job's conversation, so that the thread reads the reply itself (Conversation::ReadUntil) instead
// of sleeping until the connection's reader thread has read it.
#ifndef VELRUN_BINDING_STARTED_CONVERSATION_H_
#define VELRUN_BINDING_STARTED_CONVERSATION_H_

#include <memory>

#include "binding/conversation.h"

namespace Binding {

class StartedConversationScope {
 public:
  StartedConversationScope();
  ~StartedConversationScope();
  StartedConversationScope(const StartedConversationScope&) = delete;
  StartedConversationScope& operator=(const StartedConversationScope&) = delete;

  // The conversation of the last job started on this thread while the scope lived, if it is still
  // there; null otherwise.
  std::shared_ptr<Communication::Conversation> Take();

  // A job started and waits for its reply on `conversation`: the innermost scope of this thread
  // keeps it (weakly), if there is one.
  static void Offer(const std::shared_ptr<Communication::Conversation>& conversation);
  // True while a scope of this thread would keep a conversation offered.
  static bool Open();

 private:
  StartedConversationScope* const outer_;
  std::weak_ptr<Communication::Conversation> started_;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_STARTED_CONVERSATION_H_
