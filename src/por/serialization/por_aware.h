// The unit-aware serializer and deserializer interfaces: a serializer or deserializer that takes
// whole units offers them through its DynamicCaster (Common::FindInterface), so that unit-typed
// fields of records reach it as units instead of as their byte stream.
#ifndef VELRUN_POR_SERIALIZATION_POR_AWARE_H_
#define VELRUN_POR_SERIALIZATION_POR_AWARE_H_

#include <memory>

#include "common/types.h"
#include "por/construction.h"
#include "por/view.h"
#include "serialization/serializer.h"

namespace Por {
namespace Serialization {

class PorAwareSerializer : public ::Serialization::Serializer, public Common::NonCopyable {
 public:
  // Writes the unit (null: no unit) as the value of the entry.
  virtual PorAwareSerializer& WriteUnit(const ::Serialization::EntryInfo& entry, const View::Unit* unit) = 0;
};

// No deserializer of the system offers it; ReadUnitField asks for it first.
class PorAwareDeserializer {
 public:
  virtual ~PorAwareDeserializer() = default;
  // The unit of the entry, null for none.
  virtual void ReadUnit(const ::Serialization::EntryInfo& entry, std::unique_ptr<Construction::Unit>& out) = 0;
};

}  // namespace Serialization
}  // namespace Por

#endif  // VELRUN_POR_SERIALIZATION_POR_AWARE_H_
