// Communication::MessageFactory: makes request and reply messages. The implementation keeps no
// state; any thread may use one. Messages belong to the caller.
#ifndef VELRUN_COMMUNICATION_MESSAGE_FACTORY_H_
#define VELRUN_COMMUNICATION_MESSAGE_FACTORY_H_

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "communication/reply_message.h"
#include "communication/request_message.h"

namespace Communication {

class MessageFactory {
 public:
  virtual ~MessageFactory() = default;
  // A version-2 message of `header` and a copy of the body.
  virtual std::unique_ptr<RequestMessage> CreateRequest(const RequestHeader& header, const void* body,
                                                        uint32_t size) = 0;
  // Version 2, header {0, 0, 1}, no bytes.
  virtual std::unique_ptr<RequestMessage> CreateEmptyRequest() = 0;
  virtual std::unique_ptr<ReplyMessage> CreateReply(const Common::Error& error, const void* body, uint32_t size) = 0;
  virtual std::unique_ptr<ReplyMessage> CreateEmptyReply() = 0;
};

class MessageFactoryImpl : public MessageFactory {
 public:
  std::unique_ptr<RequestMessage> CreateRequest(const RequestHeader& header, const void* body,
                                                uint32_t size) override;
  std::unique_ptr<RequestMessage> CreateEmptyRequest() override;
  std::unique_ptr<ReplyMessage> CreateReply(const Common::Error& error, const void* body, uint32_t size) override;
  std::unique_ptr<ReplyMessage> CreateEmptyReply() override;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_MESSAGE_FACTORY_H_
