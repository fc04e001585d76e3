// The text of a Double in the rows of version-1 store files: "%g" (six significant digits) with an
// exponent of at least three digits, as the files hold it (1000000 is 1e+006, 0.1 is 0.1). Rows
// are found and deleted by this text, so it must match the stored one byte for byte. Infinities and
// NaNs read inf, -inf, nan and -nan.
#ifndef VELRUN_DML_SQL_V1_DOUBLE_TEXT_H_
#define VELRUN_DML_SQL_V1_DOUBLE_TEXT_H_

#include <cstddef>
#include <string>

namespace Dml {

// Writes into `buffer` (Por::Flat::kValueTextSize bytes) and returns the length; no terminator.
size_t FormatV1Double(char* buffer, double value);
std::string V1DoubleText(double value);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_V1_DOUBLE_TEXT_H_
