// Numbers read from and written as text: the small parsers of settings and packet values, strict
// unsigned parsing with hexadecimal markers, and fixed decimal output.
#ifndef VELRUN_COMMON_NUMBER_TEXT_H_
#define VELRUN_COMMON_NUMBER_TEXT_H_

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace Common {

struct GuidTemplate;

// The parsers read at most the first 63 bytes of the text (less at a zero byte) and report nothing:
// text without digits gives 0. Integers as the C library's base-10 conversions read them (leading
// blanks and a sign allowed, the rest after the number ignored); the narrower forms cut the 64-bit
// result.
void ParseBool(const char* text, size_t length, bool& out);
void ParseUInt64(const char* text, size_t length, uint64_t& out);
void ParseInt64(const char* text, size_t length, int64_t& out);
void ParseUInt32(const char* text, size_t length, uint32_t& out);
void ParseUInt16(const char* text, size_t length, uint16_t& out);
void ParseUInt8(const char* text, size_t length, uint8_t& out);
void ParseInt32(const char* text, size_t length, int32_t& out);
void ParseInt16(const char* text, size_t length, int16_t& out);
void ParseInt8(const char* text, size_t length, int8_t& out);
// Decimal point '.', whatever the C locale; `out` unchanged when no number is read.
void ParseDouble(const char* text, size_t length, double& out);
// The lenient GUID parse; `out` unchanged when it fails.
void ParseGuid(const char* text, size_t length, GuidTemplate& out);

// Unsigned base-10 conversion of wide text. The text ends at the first character above U+00FF.
void WideToUInt64(const WString& text, uint64_t& out);
void WideToUInt32(const WString& text, uint32_t& out);

// Strict unsigned 64-bit parsing. Radix 10 also takes hexadecimal written as "0x1F" or "1Fh";
// any other radix takes plain digits of that radix. Blanks may surround the number, nothing else;
// overflow fails. A null text fails.
bool TextToUInt64(uint64_t& out, const char* text, unsigned radix);
bool WideTextToUInt64(uint64_t& out, const WChar* text, unsigned radix);

// Flags of UInt32ToDecimal.
constexpr unsigned kDecimalBlankPadded = 1;  // always ten characters, right-aligned
constexpr unsigned kDecimalTerminated = 4;   // a terminating zero follows

// Writes the decimal digits of `value` (at most 11 characters with the flags); returns the end of
// the digits (where the terminating zero is, when written).
WChar* UInt32ToDecimal(WChar* buffer, uint32_t value, unsigned flags);
char* UInt32ToDecimalA(char* buffer, uint32_t value, unsigned flags);

}  // namespace Common

#endif  // VELRUN_COMMON_NUMBER_TEXT_H_
