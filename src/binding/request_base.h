// Binding::Detail::RequestBase: the base of every typed request of the generated proxies. It holds
// the method descriptor and the request's own context properties, writes the argument packet
// (the element "request_<Interface>_<Method>" around the typed Serialize) and answers the interface
// query for itself.
#ifndef VELRUN_BINDING_REQUEST_BASE_H_
#define VELRUN_BINDING_REQUEST_BASE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/method_descriptor.h"
#include "binding/parameters_map.h"
#include "binding/request.h"
#include "common/dynamic_caster.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace Detail {

class RequestBase : public Request, public RequestSerializer {
 public:
  explicit RequestBase(const MethodDescriptor& descriptor);

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  // Request
  void SetProperty(const std::string& name, const Common::WString& value) override { parameters_[name] = value; }
  uint64_t GetInterfaceVersion() override { return descriptor_.Version; }
  uint32_t GetComponentId() override { return descriptor_.ComponentId; }
  uint32_t GetMethodId() override { return descriptor_.MethodId; }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t version) override;

  // The argument packet, still open: the caller finishes it into bytes, the first `front` of them
  // left to the caller. Written at the low 32 bits of the negotiated version.
  std::unique_ptr<Serialization::XMLPacketSerializer> WriteBody(size_t front = 0);
  MethodDescriptor GetDescriptor() const { return descriptor_; }
  ParametersMap GetParameters() const { return parameters_; }
  void NegotiateVersion(uint64_t peer) { descriptor_.NegotiateVersion(peer); }

 protected:
  Common::DynamicCasterImpl caster_;
  MethodDescriptor descriptor_;
  ParametersMap parameters_;
};

}  // namespace Detail
}  // namespace Binding

#endif  // VELRUN_BINDING_REQUEST_BASE_H_
