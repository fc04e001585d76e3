#include "binding/job_request_impl.h"

#include "binding/request_base.h"
#include "binding/request_body.h"
#include "binding/request_impl.h"
#include "binding/request_script.h"
#include "common/message_catalogue.h"

namespace Binding {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("binding/job_request_impl.cpp");

Common::Error UnknownRequest(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorUnknownRequest,
                                       Common::MessageCatalogue::Wide(Common::Msg::BindingUnknownRequest));
}
}  // namespace

JobRequestImpl::JobRequestImpl(Request& request) : request_(&request) { Choose(); }

JobRequestImpl::JobRequestImpl(std::unique_ptr<Request> request) : owned_(std::move(request)), request_(owned_.get()) {
  Choose();
}

void JobRequestImpl::Choose() {
  caster_.Register(Common::InterfaceName<JobRequestImpl>(), this);
  face_ = request_;
  if (Common::FindInterface<Detail::RequestBase>(*request_) != nullptr) {
    auto transport = std::make_unique<Server::RequestImpl>(*request_);
    face_ = transport.get();
    transport_ = std::move(transport);
  } else if (Common::FindInterface<RequestScript>(*request_) != nullptr) {
    auto transport = std::make_unique<RequestScriptImpl>(*request_);
    face_ = transport.get();
    transport_ = std::move(transport);
  }
}

JobRequest& JobRequestImpl::Transport() {
  if (transport_ == nullptr) throw UnknownRequest(VELRUN_TAG(1));
  return *transport_;
}

Common::Error JobRequestImpl::ReadReply(Communication::ReplyMessage& reply) {
  if (transport_ == nullptr) return UnknownRequest(VELRUN_TAG(2));
  return transport_->ReadReply(reply);
}

}  // namespace Binding
