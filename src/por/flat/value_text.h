// The texts of scalar values in flat tuples: decimal integers, doubles, GUIDs and strings, written
// and read without regard to the C locale.
#ifndef VELRUN_POR_FLAT_VALUE_TEXT_H_
#define VELRUN_POR_FLAT_VALUE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/guid.h"
#include "common/types.h"

namespace Por {
namespace Flat {

// Room for any number or GUID text.
constexpr size_t kValueTextSize = 128;

// Each writes into `buffer` (kValueTextSize bytes) and returns the length; no terminator.
size_t FormatUnsigned(char* buffer, uint64_t value);
size_t FormatSigned(char* buffer, int64_t value);
// "%g" (six significant digits).
size_t FormatDoubleG(char* buffer, double value);
// The flat form: "%g"'s text when it reads back to the same double, else the general format with
// the smallest precision from 7 to 17 that does. A NaN is "nan" or "-nan" when it is the default
// quiet NaN, else "nan(0x...)" (or "-nan(0x...)") with its 52 mantissa bits, so it keeps them.
size_t FormatDouble(char* buffer, double value);
size_t FormatGuid(char* buffer, const Common::Guid& value);

// UTF-8 of the whole text, zero units included.
void StringToUtf8(const Common::WString& text, std::string& out);
// The reverse; bad sequences become U+FFFD and zero bytes stay.
Common::WString Utf8ToString(const char* data, size_t size);

// Strict readers: true when the whole text is one number (leading blanks and a sign allowed).
bool IsIntegerText(const char* data, size_t size);
bool ReadDoubleText(const char* data, size_t size, double& out);

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_VALUE_TEXT_H_
