#include "serialization/optional_boolean.h"

namespace Serialization {

Serializer& WriteOptionalBoolean(Serializer& serializer, const OptionalBoolean& optional) {
  SerializerScope element(serializer, EntryInfo("optional_type"));
  serializer.WriteBool(EntryInfo("is_null"), optional.is_null);
  if (!optional.is_null) serializer.WriteBool(EntryInfo("value"), optional.value);
  return serializer;
}

void ReadOptionalBoolean(Deserializer& deserializer, OptionalBoolean& optional) {
  optional = OptionalBoolean();
  DeserializerElementScope element(deserializer, EntryInfo("optional_type"));
  if (deserializer.ReadBool(EntryInfo("is_null"))) return;
  optional.value = deserializer.ReadBool(EntryInfo("value"));
  optional.is_null = false;
}

}  // namespace Serialization
