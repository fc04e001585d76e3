#include "common/value_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Common {

std::string WStringToNarrow(WStringView text) {
  std::string out;
  out.reserve(text.size());
  for (WChar c : text) {
    char low = static_cast<char>(c & 0xFF);
    if (low == '\0') break;
    out.push_back(low);
  }
  return out;
}

std::string ToString(int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string ToString(uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string ToString(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // %g with precision 6: exponent form when the exponent is below -4 or at least 6.
  char buffer[40];
  auto scientific = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 5);
  const char* e = static_cast<const char*>(std::memchr(buffer, 'e', scientific.ptr - buffer));
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), scientific.ptr, exponent);
  std::string mantissa, suffix;
  if (exponent < -4 || exponent >= 6) {
    mantissa.assign(buffer, static_cast<size_t>(e - buffer));
    // The C library writes at least two exponent digits.
    int magnitude = std::abs(exponent);
    suffix = exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) suffix.push_back('0');
    suffix += std::to_string(magnitude);
  } else {
    auto fixed = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 5 - exponent);
    mantissa.assign(buffer, static_cast<size_t>(fixed.ptr - buffer));
  }
  // No trailing zeros, and no point when nothing follows it.
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + suffix;
}

}  // namespace Common
