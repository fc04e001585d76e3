// An optional Boolean as records carry it on the wire: an element "optional_type" holding the null
// flag "is_null" and, only when the flag is clear, the value "value".
#ifndef VELRUN_SERIALIZATION_OPTIONAL_BOOLEAN_H_
#define VELRUN_SERIALIZATION_OPTIONAL_BOOLEAN_H_

#include "serialization/serializer.h"

namespace Serialization {

struct OptionalBoolean {
  bool is_null = true;
  bool value = false;
};

// Writes the element "optional_type" into the element open on the serializer.
Serializer& WriteOptionalBoolean(Serializer& serializer, const OptionalBoolean& optional);
// Sets `optional` to null, then reads "is_null" and, when it is false, "value" from the element
// "optional_type". Errors of the reads pass to the caller; the element is closed on the way out.
void ReadOptionalBoolean(Deserializer& deserializer, OptionalBoolean& optional);

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_OPTIONAL_BOOLEAN_H_
