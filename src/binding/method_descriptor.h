// Binding::MethodDescriptor: which remote method a request calls, the names its XML elements take,
// and the interface version agreed with the peer. A value type.
#ifndef VELRUN_BINDING_METHOD_DESCRIPTOR_H_
#define VELRUN_BINDING_METHOD_DESCRIPTOR_H_

#include <cstdint>
#include <string>

namespace Binding {

// A version outside the range the method supports.
constexpr uint32_t kErrorVersionNotSupported = 0xAD0017;
constexpr uint64_t kVersionNotNegotiated = ~uint64_t{0};

struct MethodDescriptor {
  uint32_t ComponentId = 0;
  uint32_t MethodId = 0;
  std::string InterfaceName;
  std::string MethodName;
  uint64_t ClientVersion = kVersionNotNegotiated;  // the highest version this program implements
  uint64_t SinceVersion = kVersionNotNegotiated;   // the version that introduced the method
  uint64_t Version = kVersionNotNegotiated;        // negotiated; travels in the request header

  // Takes `peer` as the negotiated version. Equal to the current one: nothing changes. Outside
  // [SinceVersion, ClientVersion]: throws Common::Error 0xAD0017 and nothing changes.
  void NegotiateVersion(uint64_t peer);

  // "request_<Interface>_<Method>" and "reply_<Interface>_<Method>".
  std::string RequestElement() const { return "request_" + InterfaceName + "_" + MethodName; }
  std::string ReplyElement() const { return "reply_" + InterfaceName + "_" + MethodName; }
};

// The descriptor of one method of a generated interface, not yet negotiated.
inline MethodDescriptor DescribeMethod(uint32_t component_id, uint32_t method_id, const char* interface_name,
                                       const char* method_name, uint64_t client_version, uint64_t since_version) {
  MethodDescriptor descriptor;
  descriptor.ComponentId = component_id;
  descriptor.MethodId = method_id;
  descriptor.InterfaceName = interface_name;
  descriptor.MethodName = method_name;
  descriptor.ClientVersion = client_version;
  descriptor.SinceVersion = since_version;
  return descriptor;
}

}  // namespace Binding

#endif  // VELRUN_BINDING_METHOD_DESCRIPTOR_H_
