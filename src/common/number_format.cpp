#include "common/number_format.h"

#include <charconv>
#include <cmath>

namespace Common {

std::string HexText(uint64_t value) {
  char buffer[20] = {'0', 'x'};
  auto result = std::to_chars(buffer + 2, buffer + sizeof(buffer), value, 16);
  return std::string(buffer, result.ptr);
}

std::string SignedHexText(int64_t value) {
  if (value >= 0) return HexText(static_cast<uint64_t>(value));
  return "-" + HexText(0 - static_cast<uint64_t>(value));
}

std::string DecimalText(uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string SignedDecimalText(int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string FixedText(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace Common
