// The codecs of request and reply arguments by parameter type: each argument is the field named
// after its parameter (version 0, no traits). GUIDs, narrow texts and 32-bit numbers are plain
// fields; a unit is the parameter's element holding the unit field; a vector follows the vector
// rule and a record is the parameter's element holding its fields (binding/marshalling.h); an
// optional Boolean is the parameter's element holding "optional_type"; a text map is the
// parameter's element holding "map".
#ifndef VELRUN_BINDING_ARGUMENTS_H_
#define VELRUN_BINDING_ARGUMENTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/marshalling.h"
#include "binding/parameters_map.h"
#include "common/guid.h"
#include "por/serialization/unit_entries.h"
#include "serialization/optional_boolean.h"
#include "serialization/serializer.h"

namespace Binding {

// Asking a null optional for its value.
constexpr uint32_t kErrorOptionalNull = 0xAC0001;

// The value of an optional Boolean; a null one raises 0xAC0001 "The optional value is null.".
bool GetOptionalValue(const Serialization::OptionalBoolean& optional);

void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e, const Common::Guid& value);
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e, const std::string& value);
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e, uint32_t value);
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e,
                   const Por::Serialization::SharedUnit& value);
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e,
                   const Por::Serialization::UnitList& value);
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e,
                   const Serialization::OptionalBoolean& value);
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e, const ParametersMap& value);

void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, Common::Guid& out);
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, std::string& out);
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, uint32_t& out);
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e,
                  Por::Serialization::SharedUnit& out);
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e,
                  Por::Serialization::UnitList& out);
// Starts null; "is_null" false reads "value".
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e,
                  Serialization::OptionalBoolean& out);
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, ParametersMap& out);

// Vectors of records.
template <class R>
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e, const std::vector<R>& value) {
  WriteRecordVector(s, e, value);
}
template <class R>
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, std::vector<R>& out) {
  ReadRecordVector(d, e, out);
}

// Records.
template <class R>
void WriteArgument(Serialization::Serializer& s, const Serialization::EntryInfo& e, const R& value) {
  WriteRecordEntry(s, e, value);
}
template <class R>
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, R& out) {
  ReadRecordEntry(d, e, out);
}

}  // namespace Binding

#endif  // VELRUN_BINDING_ARGUMENTS_H_
