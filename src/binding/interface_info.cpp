#include "binding/interface_info.h"

#include "binding/marshalling.h"

namespace ServiceManagement {
namespace {

constexpr const char* kFields[] = {"ID", "Version", "MinVersion", "Features"};

uint32_t* Members(InterfaceInfo& info, size_t i) {
  uint32_t* members[] = {&info.ID, &info.Version, &info.MinVersion, &info.Features};
  return members[i];
}

}  // namespace

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const InterfaceInfo& info) {
  InterfaceInfo copy = info;
  for (size_t i = 0; i < 4; ++i)
    Binding::WriteField(s, kFields[i], 0,
                        [&](const Serialization::EntryInfo& e) { s.WriteUInt32(e, *Members(copy, i)); });
  return s;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, InterfaceInfo& info) {
  for (size_t i = 0; i < 4; ++i)
    Binding::ReadGuarded([&] { *Members(info, i) = d.ReadUInt32(Serialization::EntryInfo(kFields[i])); });
  return d;
}

VELRUN_DEFINE_TYPE_TRAITS(InterfaceInfo, "ServiceManagement::InterfaceInfo")

}  // namespace ServiceManagement
