// Binding::JobRequestImpl: gives any request its transport face. A typed request is wrapped in a
// Binding::Server::RequestImpl, a request script is copied into a Binding::RequestScriptImpl; a
// request of neither kind has no transport, and its transport operations throw Common::Error
// 0xAD0030.
#ifndef VELRUN_BINDING_JOB_REQUEST_IMPL_H_
#define VELRUN_BINDING_JOB_REQUEST_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/request.h"
#include "common/dynamic_caster.h"

namespace Binding {

class JobRequestImpl : public Request, public JobRequest {
 public:
  // Wraps `request` without owning it; it must outlive the adapter.
  explicit JobRequestImpl(Request& request);
  // Wraps and owns `request`.
  explicit JobRequestImpl(std::unique_ptr<Request> request);

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  // Request, forwarded to the transport's request face (or the request itself).
  void SetProperty(const std::string& name, const Common::WString& value) override { face_->SetProperty(name, value); }
  uint64_t GetInterfaceVersion() override { return face_->GetInterfaceVersion(); }
  uint32_t GetComponentId() override { return face_->GetComponentId(); }
  uint32_t GetMethodId() override { return face_->GetMethodId(); }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t version) override {
    return face_->CreateParametersReader(version);
  }

  // JobRequest, forwarded to the transport.
  Communication::RequestMessage& BuildMessage() override { return Transport().BuildMessage(); }
  Common::Error ReadReply(Communication::ReplyMessage& reply) override;
  void NegotiateVersion(uint64_t peerVersion) override { Transport().NegotiateVersion(peerVersion); }
  uint64_t GetSinceVersion() override { return Transport().GetSinceVersion(); }
  uint64_t GetClientVersion() override { return Transport().GetClientVersion(); }

  bool HasTransport() const { return transport_ != nullptr; }
  Request& GetRequestFace() { return *face_; }

 private:
  void Choose();
  JobRequest& Transport();

  Common::DynamicCasterImpl caster_;
  std::unique_ptr<Request> owned_;
  Request* request_;
  std::unique_ptr<JobRequest> transport_;
  Request* face_ = nullptr;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_JOB_REQUEST_IMPL_H_
