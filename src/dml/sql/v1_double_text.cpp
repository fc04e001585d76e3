#include "dml/sql/v1_double_text.h"

#include <cstring>

#include "por/flat/value_text.h"

namespace Dml {

size_t FormatV1Double(char* buffer, double value) {
  size_t size = Por::Flat::FormatDoubleG(buffer, value);
  const char* e = static_cast<const char*>(std::memchr(buffer, 'e', size));
  if (e == nullptr) return size;
  // "e", the sign, then the exponent's digits: pad them to three.
  size_t digits_at = static_cast<size_t>(e - buffer) + 2;
  size_t digits = size - digits_at;
  if (digits >= 3) return size;
  size_t pad = 3 - digits;
  std::memmove(buffer + digits_at + pad, buffer + digits_at, digits);
  std::memset(buffer + digits_at, '0', pad);
  return size + pad;
}

std::string V1DoubleText(double value) {
  char buffer[Por::Flat::kValueTextSize];
  return std::string(buffer, FormatV1Double(buffer, value));
}

}  // namespace Dml
