#include "communication/message_factory.h"

#include "communication/reply_message_impl.h"
#include "communication/request_message_impl.h"

namespace Communication {

std::unique_ptr<RequestMessage> MessageFactoryImpl::CreateRequest(const RequestHeader& header, const void* body,
                                                                  uint32_t size) {
  return std::make_unique<RequestMessageImpl>(header, body, size);
}

std::unique_ptr<RequestMessage> MessageFactoryImpl::CreateEmptyRequest() {
  return std::make_unique<RequestMessageImpl>();
}

std::unique_ptr<ReplyMessage> MessageFactoryImpl::CreateReply(const Common::Error& error, const void* body,
                                                              uint32_t size) {
  return std::make_unique<ReplyMessageImpl>(error, body, size);
}

std::unique_ptr<ReplyMessage> MessageFactoryImpl::CreateEmptyReply() { return std::make_unique<ReplyMessageImpl>(); }

}  // namespace Communication
