// Serialization::Serializable: an object that writes itself to a serializer and reads itself back,
// with the version of its own form.
#ifndef VELRUN_SERIALIZATION_SERIALIZABLE_H_
#define VELRUN_SERIALIZATION_SERIALIZABLE_H_

#include <cstdint>

#include "serialization/serializer.h"

namespace Serialization {

class Serializable {
 public:
  // Both raise Common::Error on failure.
  virtual void Serialize(Serializer& serializer) = 0;
  virtual void Deserialize(Deserializer& deserializer) = 0;
  virtual uint32_t GetSerializableVersion() = 0;
  virtual ~Serializable() = default;
};

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_SERIALIZABLE_H_
