// ServiceManagement::InterfaceInfo: one interface of a service's schema, as the service lists it.
#ifndef VELRUN_BINDING_INTERFACE_INFO_H_
#define VELRUN_BINDING_INTERFACE_INFO_H_

#include <cstdint>

#include "serialization/serializer.h"

namespace ServiceManagement {

struct InterfaceInfo {
  uint32_t ID = 0;
  uint32_t Version = 0;
  uint32_t MinVersion = 0;
  uint32_t Features = 0;
};

// "ID", "Version", "MinVersion", "Features".
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const InterfaceInfo& info);
// A field that cannot be read keeps its value.
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, InterfaceInfo& info);
const Serialization::TraitList& TypeTraitsOf(const InterfaceInfo*);
// Items of a vector are written at version 3.
inline uint64_t ItemVersionOf(const InterfaceInfo*) { return 3; }

}  // namespace ServiceManagement

#endif  // VELRUN_BINDING_INTERFACE_INFO_H_
