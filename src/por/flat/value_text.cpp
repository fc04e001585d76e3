#include "por/flat/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/text.h"

namespace Por {
namespace Flat {

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t FormatGeneral(char* buffer, double value, int precision) {
  auto result = std::to_chars(buffer, buffer + kValueTextSize, value, std::chars_format::general, precision);
  return static_cast<size_t>(result.ptr - buffer);
}

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kMantissa = (uint64_t{1} << 52) - 1;
constexpr uint64_t kNaNExponent = uint64_t{0x7FF} << 52;
constexpr uint64_t kDefaultNaNPayload = uint64_t{1} << 51;

uint64_t BitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// "nan" or "-nan" for the default quiet NaN (the text "%g" gives every NaN), else the payload too:
// "nan(0x...)" with the 52 mantissa bits in hexadecimal.
size_t FormatNaN(char* buffer, double value) {
  const uint64_t bits = BitsOf(value);
  char* p = buffer;
  if (bits & kSignBit) *p++ = '-';
  std::memcpy(p, "nan", 3);
  p += 3;
  const uint64_t payload = bits & kMantissa;
  if (payload != kDefaultNaNPayload) {
    std::memcpy(p, "(0x", 3);
    p = std::to_chars(p + 3, buffer + kValueTextSize, payload, 16).ptr;
    *p++ = ')';
  }
  return static_cast<size_t>(p - buffer);
}

// Reads FormatNaN's texts (after the sign); false for anything else.
bool ReadNaN(const char* p, const char* end, bool negative, double& out) {
  const size_t size = static_cast<size_t>(end - p);
  uint64_t payload = kDefaultNaNPayload;
  if (size < 3 || std::memcmp(p, "nan", 3) != 0) return false;
  if (size > 3) {
    if (size < 7 || std::memcmp(p + 3, "(0x", 3) != 0 || end[-1] != ')') return false;
    auto result = std::from_chars(p + 6, end - 1, payload, 16);
    if (result.ec != std::errc() || result.ptr != end - 1 || payload == 0 || payload > kMantissa) return false;
  }
  const uint64_t bits = (negative ? kSignBit : 0) | kNaNExponent | payload;
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

bool ReadsBack(const char* text, size_t size, double value) {
  double back = 0;
  auto result = std::from_chars(text, text + size, back);
  return result.ec == std::errc() && std::memcmp(&back, &value, sizeof value) == 0;
}

// The fewest significant digits of a text that reads back as `value`: those of the shortest
// scientific form. No text of fewer digits reads back, whatever its format.
int ShortestDigits(double value) {
  char text[kValueTextSize];
  const char* const end = std::to_chars(text, text + kValueTextSize, value, std::chars_format::scientific).ptr;
  int digits = 0;
  for (const char* p = text; p != end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
  return digits;
}

}  // namespace

size_t FormatUnsigned(char* buffer, uint64_t value) {
  return static_cast<size_t>(std::to_chars(buffer, buffer + kValueTextSize, value).ptr - buffer);
}

size_t FormatSigned(char* buffer, int64_t value) {
  return static_cast<size_t>(std::to_chars(buffer, buffer + kValueTextSize, value).ptr - buffer);
}

size_t FormatDoubleG(char* buffer, double value) { return FormatGeneral(buffer, value, 6); }

size_t FormatDouble(char* buffer, double value) {
  if (std::isnan(value)) return FormatNaN(buffer, value);
  // A precision below the shortest form's digits cannot read back: the search starts there.
  for (int precision = std::max(6, ShortestDigits(value)); precision < 17; ++precision) {
    const size_t size = FormatGeneral(buffer, value, precision);
    if (ReadsBack(buffer, size, value)) return size;
  }
  return FormatGeneral(buffer, value, 17);
}

size_t FormatGuid(char* buffer, const Common::Guid& value) {
  Common::Guid::Format(buffer, value);
  return Common::Guid::kTextLength;
}

void StringToUtf8(const Common::WString& text, std::string& out) {
  Common::Utf16ToUtf8(out, text.data(), text.size());
  if (text.find(Common::WChar(0)) == Common::WString::npos) return;
  // The converter stops at a zero unit: convert the text piece by piece.
  out.clear();
  std::string piece;
  size_t start = 0;
  for (;;) {
    size_t zero = text.find(Common::WChar(0), start);
    size_t end = zero == Common::WString::npos ? text.size() : zero;
    Common::Utf16ToUtf8(piece, text.data() + start, end - start);
    out += piece;
    if (zero == Common::WString::npos) break;
    out.push_back('\0');
    start = zero + 1;
  }
}

Common::WString Utf8ToString(const char* data, size_t size) {
  Common::WString out;
  if (size == 0) return out;
  if (std::memchr(data, 0, size) == nullptr) {
    Common::Utf8ToUtf16(out, data, size);
    return out;
  }
  Common::WString piece;
  size_t start = 0;
  for (;;) {
    const void* zero = std::memchr(data + start, 0, size - start);
    size_t end = zero == nullptr ? size : static_cast<size_t>(static_cast<const char*>(zero) - data);
    Common::Utf8ToUtf16(piece, data + start, end - start);
    out += piece;
    if (zero == nullptr) break;
    out.push_back(0);
    start = end + 1;
  }
  return out;
}

bool IsIntegerText(const char* data, size_t size) {
  size_t i = 0;
  while (i < size && IsBlank(data[i])) ++i;
  if (i < size && (data[i] == '+' || data[i] == '-')) ++i;
  const size_t digits = i;
  while (i < size && data[i] >= '0' && data[i] <= '9') ++i;
  return i > digits && i == size;
}

bool ReadDoubleText(const char* data, size_t size, double& out) {
  const char* p = data;
  const char* end = data + size;
  while (p < end && IsBlank(*p)) ++p;
  if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
  const bool negative = p < end && *p == '-';
  if (ReadNaN(p + (negative ? 1 : 0), end, negative, out)) return true;
  auto result = std::from_chars(p, end, out);
  return p < end && result.ec == std::errc() && result.ptr == end;
}

}  // namespace Flat
}  // namespace Por
