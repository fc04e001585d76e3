// Locale-independent number texts of error and trace texts: "0x%I64x", signed hex, "%I64u", "%f".
#ifndef VELRUN_COMMON_NUMBER_FORMAT_H_
#define VELRUN_COMMON_NUMBER_FORMAT_H_

#include <cstdint>
#include <string>

#include "common/types.h"

namespace Common {

// "0x" and lower-case hex digits without leading zeros ("0x0" for zero).
std::string HexText(uint64_t value);
// "-" and the hex form of the magnitude for a negative value, else the hex form.
std::string SignedHexText(int64_t value);
std::string DecimalText(uint64_t value);
std::string SignedDecimalText(int64_t value);
// "%f": six digits after the point, "inf"/"nan" as printf writes them.
std::string FixedText(double value);

inline WString HexWText(uint64_t value) { return WidenBytes(HexText(value)); }
inline WString DecimalWText(uint64_t value) { return WidenBytes(DecimalText(value)); }

}  // namespace Common

#endif  // VELRUN_COMMON_NUMBER_FORMAT_H_
