// Test helper: a typed request with one input ("text") and one output ("echo").
#ifndef VELRUN_TESTS_BINDING_ECHO_REQUEST_H_
#define VELRUN_TESTS_BINDING_ECHO_REQUEST_H_

#include <string>
#include <vector>

#include "binding/request_base.h"
#include "serialization/xml_packet.h"

namespace velrun_test {

inline Binding::MethodDescriptor EchoDescriptor() {
  Binding::MethodDescriptor descriptor;
  descriptor.ComponentId = 9001;
  descriptor.MethodId = 3;
  descriptor.InterfaceName = "Probe";
  descriptor.MethodName = "Echo";
  descriptor.ClientVersion = 3;
  descriptor.SinceVersion = 1;
  descriptor.Version = 2;
  return descriptor;
}

// The test host's probe methods that answer as a typed call reads them (docs/test_host.md).
enum Probe : uint32_t { kSilent = 4, kFail = 11, kSleep = 12, kProgress = 13, kCall = 14, kVersion = 15 };

// The descriptor of a probe method whose version is negotiated by the job.
inline Binding::MethodDescriptor ProbeMethod(uint32_t method) {
  Binding::MethodDescriptor descriptor = EchoDescriptor();
  descriptor.MethodId = method;
  descriptor.Version = Binding::kVersionNotNegotiated;
  return descriptor;
}

class EchoRequest : public Binding::Detail::RequestBase {
 public:
  explicit EchoRequest(std::string input, const Binding::MethodDescriptor& descriptor = EchoDescriptor())
      : RequestBase(descriptor), text(std::move(input)) {}
  void Serialize(Serialization::Serializer& serializer) override {
    serializer.WriteString(Serialization::EntryInfo("text"), text);
  }
  void Deserialize(Serialization::Deserializer& deserializer) override {
    deserializer.ReadString(Serialization::EntryInfo("echo"), echo);
  }
  std::string text;
  std::string echo;
};

// The reply body the serving side writes for `descriptor`: "result", then "echo" on success.
inline std::vector<uint8_t> EchoReplyBody(const Binding::MethodDescriptor& descriptor, const Common::Error& result,
                                          const std::string& echo) {
  auto serializer = Serialization::XMLPacketSerializer::Create(3, 0);
  const Serialization::EntryInfo element(descriptor.ReplyElement());
  serializer->BeginEntry(element);
  serializer->WriteError(Serialization::EntryInfo("result"), result);
  if (!result) serializer->WriteString(Serialization::EntryInfo("echo"), echo);
  serializer->EndEntry(element);
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  return bytes;
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_BINDING_ECHO_REQUEST_H_
