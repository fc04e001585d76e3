// Test helper: a conversation that sends nothing and records the replies a serving side sends on it.
#ifndef VELRUN_TESTS_SUPPORT_RECORDING_CONVERSATION_H_
#define VELRUN_TESTS_SUPPORT_RECORDING_CONVERSATION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "binding/conversation.h"

namespace velrun_test {

struct SentReply {
  uint64_t request_id;
  Common::Error error;
  std::vector<uint8_t> body;
};

class RecordingConversation : public Communication::Conversation {
 public:
  void Close() override {}
  const Common::GuidTemplate& GetId() override { return id_; }
  uint64_t GetConnectionId() override { return 0; }
  void SetHandler(Communication::ConversationHandler*) override {}
  uint64_t SendRequest(Binding::Request&, std::weak_ptr<Communication::RequestHandler>, const uint64_t&) override {
    return 0;
  }
  void SendReply(Communication::ReplyMessage& reply, const uint64_t& request_id) override {
    const Connectivity::Packet& body = reply.GetBody();
    replies.push_back({request_id, reply.GetError(), std::vector<uint8_t>(body.GetData(), body.GetData() + body.GetSize())});
  }
  bool SendCancel(const uint64_t&, std::weak_ptr<Communication::RequestHandler>) override { return false; }

  std::vector<SentReply> replies;

 private:
  Common::GuidTemplate id_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_RECORDING_CONVERSATION_H_
