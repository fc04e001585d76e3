// The common rules by which the records of the remote interfaces become child elements of a
// serializer and are read back: one field under its version scope, a field read that drops its own
// error, vectors ("vector" / "item"), sets ("set" / "item") and optional records ("optional_type").
//
// A record type R takes part through free functions found in R's namespace:
//   WriteFields(Serializer&, const R&)   writes R's fields into the open element
//   ReadFields(Deserializer&, R&)        reads them back (each field under its own catch)
//   TypeTraitsOf(const R*)               R's type trait list {"Is", "StringValue", "<R's name>"}
//   ItemVersionOf(const R*)              the version scope of R as a vector item (0: none)
#ifndef VELRUN_BINDING_MARSHALLING_H_
#define VELRUN_BINDING_MARSHALLING_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/dynamic_caster.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "serialization/container_aware.h"
#include "serialization/serializer.h"

namespace Binding {

// A trait list with the one trait {"Is", "StringValue", type_name}.
Serialization::TraitList MakeTypeTraitList(const char* type_name);
// Defines `TypeTraitsOf(const Type*)`, the type's trait list made once, named `name`.
#define VELRUN_DEFINE_TYPE_TRAITS(Type, name)                                                 \
  const Serialization::TraitList& TypeTraitsOf(const Type*) {                                 \
    static const Serialization::TraitList traits = ::Binding::MakeTypeTraitList(name);        \
    return traits;                                                                            \
  }

// {"Obscured", "NilValue", ""}.
const Serialization::TraitList& ObscuredTextTraits();

// The entry of a field written at `version` (0: the serializer's own): it carries the version only
// when that differs from the serializer's.
Serialization::EntryInfo MakeFieldEntry(const Serialization::Serializer& serializer, const char* name,
                                        uint64_t version, const Serialization::TraitList& first = nullptr,
                                        const Serialization::TraitList& second = nullptr);

// Runs `write(entry)` for the field `name` inside a version scope of `version`; the version is
// restored also when the write throws.
template <class Write>
void WriteField(Serialization::Serializer& serializer, const char* name, uint64_t version, Write write,
                const Serialization::TraitList& first = nullptr, const Serialization::TraitList& second = nullptr) {
  const Serialization::EntryInfo entry = MakeFieldEntry(serializer, name, version, first, second);
  Serialization::VersionScope scope(serializer, version);
  write(entry);
}

// Runs `read`; a Common::Error it raises is dropped, so that the field keeps its value.
template <class Read>
void ReadGuarded(Read read) {
  try {
    read();
  } catch (const Common::Error&) {
  }
}

// A record under its own element.
template <class R>
void WriteRecordEntry(Serialization::Serializer& serializer, const Serialization::EntryInfo& entry, const R& record) {
  Serialization::SerializerScope scope(serializer, entry);
  WriteFields(serializer, record);
}

template <class R>
void ReadRecordEntry(Serialization::Deserializer& deserializer, const Serialization::EntryInfo& entry, R& record) {
  Serialization::DeserializerElementScope scope(deserializer, entry);
  ReadFields(deserializer, record);
}

// The field element holding "vector" with one "item" per record, each in the version scope of its
// type and marked with its type trait; a container-aware serializer gets the records instead.
template <class R>
void WriteRecordVector(Serialization::Serializer& serializer, const Serialization::EntryInfo& entry,
                       const std::vector<R>& records) {
  if (auto* aware = Common::FindInterface<Serialization::ContainerAwareSerializer>(serializer)) {
    auto elements = Serialization::MakeValueIterator(records.begin(), records.end(),
                                                     [](Serialization::Serializer& out, const R& record) {
                                                       WriteRecordEntry(out, Serialization::EntryInfo("item"), record);
                                                     });
    aware->WriteVector(entry, elements);
    return;
  }
  Serialization::SerializerScope field(serializer, entry);
  Serialization::SerializerScope vector(serializer, Serialization::EntryInfo("vector"));
  for (const R& record : records) {
    WriteField(
        serializer, "item", ItemVersionOf(&record),
        [&](const Serialization::EntryInfo& item) { WriteRecordEntry(serializer, item, record); },
        TypeTraitsOf(&record));
  }
}

// True while the next unread child is an "item".
bool NextIsItem(Serialization::Deserializer& deserializer);
// The entry of an item read back: "item", next element only.
Serialization::EntryInfo ItemReadEntry();

// Clears `out`, then appends one record per consecutive "item"; errors pass to the caller.
template <class R>
void ReadRecordVector(Serialization::Deserializer& deserializer, const Serialization::EntryInfo& entry,
                      std::vector<R>& out) {
  Serialization::DeserializerElementScope field(deserializer, entry);
  Serialization::DeserializerElementScope vector(deserializer, Serialization::EntryInfo("vector"));
  out.clear();
  while (NextIsItem(deserializer)) {
    out.emplace_back();
    ReadRecordEntry(deserializer, ItemReadEntry(), out.back());
  }
}

// Sets: the field element holding "set" with one "item" per element in the set's order.
using StringPair = std::pair<std::string, std::string>;
void WriteSet(Serialization::Serializer& serializer, const Serialization::EntryInfo& entry,
              const std::set<StringPair>& values);
void WriteSet(Serialization::Serializer& serializer, const Serialization::EntryInfo& entry,
              const std::set<Common::Guid>& values);
// Clears the set once "set" is open and fills it after the last item, so equal items collapse; a
// failing item leaves the set empty and raises its error.
void ReadSet(Serialization::Deserializer& deserializer, const Serialization::EntryInfo& entry,
             std::set<StringPair>& out);
void ReadSet(Serialization::Deserializer& deserializer, const Serialization::EntryInfo& entry,
             std::set<Common::Guid>& out);

// An optional record inside the open field element: "optional_type" holding "is_null" and, for a
// value, "value" at version 1 with the record's type trait.
template <class R>
void WriteOptionalRecord(Serialization::Serializer& serializer, bool has_value, const R& value) {
  Serialization::SerializerScope optional(serializer, Serialization::EntryInfo("optional_type"));
  WriteField(serializer, "is_null", 0,
             [&](const Serialization::EntryInfo& e) { serializer.WriteBool(e, !has_value); });
  if (!has_value) return;
  WriteField(
      serializer, "value", 1, [&](const Serialization::EntryInfo& e) { WriteRecordEntry(serializer, e, value); },
      TypeTraitsOf(&value));
}

// Reads it back: `has_value` false for a null one; errors pass to the caller.
template <class R>
void ReadOptionalRecord(Serialization::Deserializer& deserializer, bool& has_value, R& value) {
  Serialization::DeserializerElementScope optional(deserializer, Serialization::EntryInfo("optional_type"));
  const bool is_null = deserializer.ReadBool(Serialization::EntryInfo("is_null"));
  if (is_null) {
    has_value = false;
    return;
  }
  R read;
  ReadRecordEntry(deserializer, Serialization::EntryInfo("value"), read);
  value = std::move(read);
  has_value = true;
}

}  // namespace Binding

#endif  // VELRUN_BINDING_MARSHALLING_H_
