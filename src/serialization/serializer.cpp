#include "serialization/serializer.h"

#include "common/trace.h"

namespace Serialization {

SerializerScope::SerializerScope(Serializer& serializer, const EntryInfo& entry)
    : serializer_(serializer), entry_(entry) {
  serializer_.BeginEntry(entry_);
}

SerializerScope::~SerializerScope() {
  if (!active_) return;
  try {
    serializer_.EndEntry(entry_);
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
  }
}

DeserializerElementScope::DeserializerElementScope(Deserializer& deserializer, const EntryInfo& entry)
    : deserializer_(deserializer), entry_(entry) {
  deserializer_.BeginEntry(entry_);
}

DeserializerElementScope::~DeserializerElementScope() {
  if (!active_) return;
  try {
    deserializer_.EndEntry(entry_);
  } catch (const Common::Error& error) {
    Common::TraceError(4, error);
  }
}

VersionScope::VersionScope(Serializer& serializer, uint64_t version)
    : serializer_(serializer), saved_(serializer.GetVersion()) {
  if (version != 0 && version != saved_) serializer_.SetVersion(version);
}

VersionScope::~VersionScope() { serializer_.SetVersion(saved_); }

}  // namespace Serialization
