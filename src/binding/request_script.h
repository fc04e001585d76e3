// Request scripts: a remote call in frozen, storable form (the method, the request properties and
// the encoded request body) that can be written to an XML packet, read back and sent again later
// without the typed arguments.
//
// Serialized form, in order: "component_id", "component_name", "method_id", "method_name",
// "packet_body_size", "packet_body" (the request message in connectivity version 1, in base64),
// "interface_client_version", "interface_since_version", "interface_version".
#ifndef VELRUN_BINDING_REQUEST_SCRIPT_H_
#define VELRUN_BINDING_REQUEST_SCRIPT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/method_descriptor.h"
#include "binding/parameters_map.h"
#include "binding/request.h"
#include "binding/request_packets.h"
#include "binding/script.h"
#include "common/dynamic_caster.h"
#include "communication/request_message.h"

namespace Binding {

// What a request script offers; the interface name under which scripts answer.
class RequestScript {
 public:
  virtual ~RequestScript() = default;
  virtual MethodDescriptor GetMethodDescriptor() = 0;
  virtual ParametersMap GetProperties() = 0;
  // A new packet with a copy of the body bytes (empty when there are none).
  virtual std::unique_ptr<Connectivity::Packet> GetBody() = 0;
};

class RequestScriptBase : public Core::Script, public Request, public RequestScript {
 public:
  virtual std::unique_ptr<RequestScriptBase> Clone() = 0;
};

class RequestScriptImpl : public RequestScriptBase, public JobRequest {
 public:
  static constexpr uint32_t kScriptKind = 1;
  static constexpr uint32_t kSerializableVersion = 2;

  // An empty script (default descriptor, no properties, no body), to be read with Deserialize.
  RequestScriptImpl();
  // A script of a typed request or of another request script; of any other request, an empty one.
  explicit RequestScriptImpl(Request& request);

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  // Serializable. Deserialize throws the reader's errors, 0xAD0017 for an interface version outside
  // the method's range and 0xAD0001 for a body that is not valid base64 or is shorter than its
  // "packet_body_size".
  void Serialize(Serialization::Serializer& serializer) override;
  void Deserialize(Serialization::Deserializer& deserializer) override;
  uint32_t GetSerializableVersion() override { return kSerializableVersion; }

  // Script
  uint32_t GetScriptKind() override { return kScriptKind; }

  // RequestScriptBase; the clone has no cached message.
  std::unique_ptr<RequestScriptBase> Clone() override;
  MethodDescriptor GetMethodDescriptor() override { return descriptor_; }
  ParametersMap GetProperties() override { return properties_; }
  std::unique_ptr<Connectivity::Packet> GetBody() override;

  // Request
  void SetProperty(const std::string& name, const Common::WString& value) override { properties_[name] = value; }
  uint64_t GetInterfaceVersion() override { return descriptor_.Version; }
  uint32_t GetComponentId() override { return descriptor_.ComponentId; }
  uint32_t GetMethodId() override { return descriptor_.MethodId; }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t version) override;

  // JobRequest
  Communication::RequestMessage& BuildMessage() override;
  Common::Error ReadReply(Communication::ReplyMessage& reply) override;
  void NegotiateVersion(uint64_t peerVersion) override { descriptor_.NegotiateVersion(peerVersion); }
  uint64_t GetSinceVersion() override { return descriptor_.SinceVersion; }
  uint64_t GetClientVersion() override { return descriptor_.ClientVersion; }

  bool HasCachedMessage() const { return message_ != nullptr; }

 private:
  void Register();

  Common::DynamicCasterImpl caster_;
  std::unique_ptr<Communication::RequestMessage> message_;
  MethodDescriptor descriptor_;
  ParametersMap properties_;
  std::unique_ptr<Server::ParametersPacket> body_;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_REQUEST_SCRIPT_H_
