#include "binding/request_base.h"

#include <vector>

namespace Binding {
namespace Detail {
namespace {
// The serializer's mode for request arguments.
constexpr uint32_t kArgumentMode = 2;
}  // namespace

RequestBase::RequestBase(const MethodDescriptor& descriptor) : descriptor_(descriptor) {
  caster_.Register(Common::InterfaceName<RequestBase>(), this);
}

std::unique_ptr<Serialization::XMLPacketSerializer> RequestBase::WriteBody(size_t front) {
  std::unique_ptr<Serialization::XMLPacketSerializer> serializer =
      Serialization::XMLPacketSerializer::Create(kArgumentMode, 0, front);
  serializer->SetVersion(descriptor_.Version & 0xFFFFFFFFu);
  const Serialization::EntryInfo element(descriptor_.RequestElement());
  serializer->BeginEntry(element);
  Serialize(*serializer);
  serializer->EndEntry(element);
  return serializer;
}

std::unique_ptr<Serialization::Deserializer> RequestBase::CreateParametersReader(uint64_t version) {
  std::unique_ptr<Serialization::XMLPacketSerializer> serializer = WriteBody();
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  return Serialization::XMLPacketDeserializer::Create(bytes.data(), bytes.size(), version & 0xFFFFFFFFu);
}

}  // namespace Detail
}  // namespace Binding
