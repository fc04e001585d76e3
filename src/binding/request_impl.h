// Binding::Server::RequestImpl: the transport form of a typed request. It takes copies of the
// request's descriptor and properties (with the calling thread's context properties under them)
// when it is made, builds the request message from the typed arguments and reads the reply into
// the typed results. The wrapped request is not owned and must outlive the wrapper.
#ifndef VELRUN_BINDING_REQUEST_IMPL_H_
#define VELRUN_BINDING_REQUEST_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/method_descriptor.h"
#include "binding/parameters_map.h"
#include "binding/request.h"
#include "binding/request_base.h"
#include "common/dynamic_caster.h"
#include "communication/request_message.h"

namespace Binding {
namespace Server {

class RequestImpl : public Request, public JobRequest {
 public:
  // Context properties that never travel from the thread's context.
  static const char kDroppedProperty1[];
  static const char kDroppedProperty2[];

  explicit RequestImpl(Request& request);

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  // Request
  void SetProperty(const std::string& name, const Common::WString& value) override { parameters_[name] = value; }
  uint64_t GetInterfaceVersion() override { return descriptor_.Version; }
  uint32_t GetComponentId() override { return descriptor_.ComponentId; }
  uint32_t GetMethodId() override { return descriptor_.MethodId; }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t version) override {
    return request_.CreateParametersReader(version);
  }

  // JobRequest. BuildMessage throws Common::Error 0xAD0030 when the wrapped request is not a typed
  // request.
  Communication::RequestMessage& BuildMessage() override;
  Common::Error ReadReply(Communication::ReplyMessage& reply) override;
  void NegotiateVersion(uint64_t peerVersion) override { descriptor_.NegotiateVersion(peerVersion); }
  uint64_t GetSinceVersion() override { return descriptor_.SinceVersion; }
  uint64_t GetClientVersion() override { return descriptor_.ClientVersion; }

  const ParametersMap& GetParameters() const { return parameters_; }

 private:
  Common::DynamicCasterImpl caster_;
  Request& request_;
  MethodDescriptor descriptor_;
  ParametersMap parameters_;
  std::unique_ptr<Communication::RequestMessage> message_;
  Detail::RequestBase* base_ = nullptr;
};

}  // namespace Server
}  // namespace Binding

#endif  // VELRUN_BINDING_REQUEST_IMPL_H_
