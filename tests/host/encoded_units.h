// Units held as their canonical byte streams: a report's objects are encoded once, as they are
// reported, and written from these streams when the reply is made, instead of being copied first
// and encoded from the copies.
#ifndef VELRUN_TESTS_HOST_ENCODED_UNITS_H_
#define VELRUN_TESTS_HOST_ENCODED_UNITS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "por/view.h"
#include "serialization/serializer.h"

namespace velrun_test_host {

class EncodedUnits {
 public:
  void Add(const Por::View::Unit& unit);
  void clear() { streams_.clear(); }
  size_t size() const { return streams_.size(); }

  // The list field `name` as a list of units is laid out for a serializer that is neither unit- nor
  // container-aware, as the routines' reply serializer is: "vector", then per unit an "item"
  // holding "is_empty" (false) and "value" (its stream).
  void Write(Serialization::Serializer& s, const char* name) const;

 private:
  std::vector<std::vector<uint8_t>> streams_;
};

// One output argument of a routine's reply (beside routine_stub.h's WriteOutput).
inline void WriteOutput(Serialization::Serializer& s, const char* name, const EncodedUnits& units) {
  units.Write(s, name);
}

// A routine reads its arguments from the request: the list a client sends in this place is read
// (as a list of units) and left out, since the routine makes the list.
void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, EncodedUnits& out);

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_ENCODED_UNITS_H_
