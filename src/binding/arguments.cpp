#include "binding/arguments.h"

#include "common/message_catalogue.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/arguments.cpp");

using Serialization::EntryInfo;

}  // namespace

bool GetOptionalValue(const Serialization::OptionalBoolean& optional) {
  if (optional.is_null)
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorOptionalNull,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingOptionalNull));
  return optional.value;
}

void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, const Common::Guid& value) { s.WriteGuid(e, value); }
void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, const std::string& value) { s.WriteString(e, value); }
void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, uint32_t value) { s.WriteUInt32(e, value); }

void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, const Por::Serialization::SharedUnit& value) {
  Por::Serialization::WriteUnitEntry(s, e, value);
}

void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, const Por::Serialization::UnitList& value) {
  Por::Serialization::WriteUnitVectorEntry(s, e, value);
}

void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, const Serialization::OptionalBoolean& value) {
  Serialization::SerializerScope scope(s, e);
  Serialization::WriteOptionalBoolean(s, value);
}

void WriteArgument(Serialization::Serializer& s, const EntryInfo& e, const ParametersMap& value) {
  SerializeStringMap(s, e, value);
}

void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, Common::Guid& out) { out = d.ReadGuid(e); }
void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, std::string& out) { d.ReadString(e, out); }
void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, uint32_t& out) { out = d.ReadUInt32(e); }

void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, Por::Serialization::SharedUnit& out) {
  Por::Serialization::ReadUnitEntry(d, e, out);
}

void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, Por::Serialization::UnitList& out) {
  Por::Serialization::ReadUnitVectorEntry(d, e, out);
}

void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, Serialization::OptionalBoolean& out) {
  Serialization::DeserializerElementScope scope(d, e);
  Serialization::ReadOptionalBoolean(d, out);
}

void ReadArgument(Serialization::Deserializer& d, const EntryInfo& e, ParametersMap& out) {
  DeserializeStringMap(d, e, out);
}

}  // namespace Binding
