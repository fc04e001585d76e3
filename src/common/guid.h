// GUIDs: the 16-byte value type with its one text form, its ordering, parsing and v4 generation.
#ifndef VELRUN_COMMON_GUID_H_
#define VELRUN_COMMON_GUID_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace Common {

// A GUID in the usual layout: a 32-bit group, two 16-bit groups, then 8 single bytes; stored as
// bytes the integers are little-endian.
struct GuidTemplate {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  static constexpr size_t kTextLength = 36;

  // "01234567-89AB-CDEF-0123-456789ABCDEF" and a terminating zero into `buffer` (at least 37
  // characters). A null buffer writes nothing. Returns `buffer`.
  static char* Format(char* buffer, const GuidTemplate& guid);
  static std::string ToString(const GuidTemplate& guid);
  // Lenient parse of the text form (hex digits of either case); true only when every field was
  // read. Text after the 36 characters is not looked at. On false `guid` is unchanged.
  static bool Parse(GuidTemplate& guid, const char* text);
  // A random (version 4) GUID. `kind` must be 0. False, leaving `guid` unchanged, for another kind
  // or when no random bytes are to be had.
  static bool Generate(GuidTemplate& guid, int kind = 0);

  // The order of every sorted container of GUIDs: first group, then the two 16-bit groups, as
  // unsigned integers, then the 8 bytes in storage order.
  static bool Compare(const GuidTemplate& a, const GuidTemplate& b);

  // The 16 bytes in storage order, and back.
  void ToBytes(uint8_t bytes[16]) const;
  static GuidTemplate FromBytes(const uint8_t bytes[16]);

  bool IsNull() const { return *this == GuidTemplate(); }
  friend bool operator==(const GuidTemplate& a, const GuidTemplate& b);
  friend bool operator!=(const GuidTemplate& a, const GuidTemplate& b) { return !(a == b); }
  friend bool operator<(const GuidTemplate& a, const GuidTemplate& b) { return Compare(a, b); }
};

using Guid = GuidTemplate;

WString GuidToWString(const GuidTemplate& guid);

// Shape check: 36 letters or digits with '-' or a blank at positions 8, 13, 18 and 23, alone or in
// braces, and nothing after. Null gives false.
bool IsGuidText(const char* text);

// Strict conversion: only the 36-character form with dashes and hex digits. Throws Common::Error
// 0xE60005 ("Failed to convert string '...' to GUID.") otherwise.
GuidTemplate TextToGuid(const std::string& text);
GuidTemplate TextToGuid(const WString& text);

}  // namespace Common

#endif  // VELRUN_COMMON_GUID_H_
