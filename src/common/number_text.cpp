#include "common/number_text.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

#include "common/guid.h"

namespace Common {
namespace {

// The parsers' buffer: at most 63 bytes of the text and a zero.
class ParseBuffer {
 public:
  ParseBuffer(const char* text, size_t length) {
    size_t n = 0;
    if (text != nullptr) {
      while (n < length && n < sizeof bytes_ - 1 && text[n] != '\0') ++n;
      std::memcpy(bytes_, text, n);
    }
    bytes_[n] = '\0';
  }
  explicit ParseBuffer(const WString& text) {
    size_t n = 0;
    while (n < text.size() && n < sizeof bytes_ - 1 && text[n] != 0 && text[n] <= 0xFF) {
      bytes_[n] = static_cast<char>(text[n]);
      ++n;
    }
    bytes_[n] = '\0';
  }
  const char* get() const { return bytes_; }

 private:
  char bytes_[64];
};

uint64_t ToUInt64(const ParseBuffer& buffer) { return std::strtoull(buffer.get(), nullptr, 10); }
int64_t ToInt64(const ParseBuffer& buffer) { return std::strtoll(buffer.get(), nullptr, 10); }

locale_t NumericCLocale() {
  static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool IsBlank(unsigned c) { return c == ' ' || c == '\t'; }

int DigitValue(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 10);
  return -1;
}

template <typename Char>
bool ParseUnsigned(uint64_t& out, const Char* text, unsigned radix) {
  if (text == nullptr) return false;
  size_t length = 0;
  while (text[length] != 0) ++length;
  const bool markers = radix == 10;
  if (markers) {
    if (length == 0) return false;
    size_t last = length;
    while (last > 0 && IsBlank(text[last - 1])) --last;
    if (last > 0 && (text[last - 1] == 'H' || text[last - 1] == 'h')) radix = 16;
  }
  size_t i = 0;
  while (i < length && IsBlank(text[i])) ++i;

  uint64_t value = 0;
  bool digits = false;
  bool ended = false;  // a blank after the number, or the 'H' marker
  bool seen_x = false;
  bool seen_h = false;
  bool need_digit = false;
  for (; i < length; ++i) {
    const unsigned c = static_cast<unsigned>(text[i]);
    if (IsBlank(c)) {
      ended = true;
      continue;
    }
    if (ended || c < '0') return false;
    if (markers && (c == 'H' || c == 'h')) {
      if (!digits || seen_x) return false;
      seen_h = ended = true;
      continue;
    }
    if (markers && (c == 'X' || c == 'x')) {
      if (!digits || value != 0 || seen_x || seen_h) return false;
      seen_x = need_digit = true;
      radix = 16;
      continue;
    }
    const int d = DigitValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
    if (value > (UINT64_MAX - static_cast<unsigned>(d)) / radix) return false;
    value = value * radix + static_cast<unsigned>(d);
    digits = true;
    need_digit = false;
  }
  if (!digits || need_digit) return false;
  out = value;
  return true;
}

template <typename Char>
Char* WriteDecimal(Char* out, uint32_t value, unsigned flags) {
  bool started = false;
  for (uint32_t divisor = 1000000000; divisor >= 10; divisor /= 10) {
    const uint32_t digit = value / divisor;
    value %= divisor;
    if (digit != 0) started = true;
    if (started)
      *out++ = static_cast<Char>('0' + digit);
    else if (flags & kDecimalBlankPadded)
      *out++ = static_cast<Char>(' ');
  }
  *out++ = static_cast<Char>('0' + value);
  if (flags & kDecimalTerminated) *out = 0;
  return out;
}

}  // namespace

void ParseBool(const char* text, size_t length, bool& out) { out = ToUInt64(ParseBuffer(text, length)) != 0; }
void ParseUInt64(const char* text, size_t length, uint64_t& out) { out = ToUInt64(ParseBuffer(text, length)); }
void ParseInt64(const char* text, size_t length, int64_t& out) { out = ToInt64(ParseBuffer(text, length)); }
void ParseUInt32(const char* text, size_t length, uint32_t& out) {
  out = static_cast<uint32_t>(ToUInt64(ParseBuffer(text, length)));
}
void ParseUInt16(const char* text, size_t length, uint16_t& out) {
  out = static_cast<uint16_t>(ToUInt64(ParseBuffer(text, length)));
}
void ParseUInt8(const char* text, size_t length, uint8_t& out) {
  out = static_cast<uint8_t>(ToUInt64(ParseBuffer(text, length)));
}
void ParseInt32(const char* text, size_t length, int32_t& out) {
  out = static_cast<int32_t>(ToInt64(ParseBuffer(text, length)));
}
void ParseInt16(const char* text, size_t length, int16_t& out) {
  out = static_cast<int16_t>(ToInt64(ParseBuffer(text, length)));
}
void ParseInt8(const char* text, size_t length, int8_t& out) {
  out = static_cast<int8_t>(ToInt64(ParseBuffer(text, length)));
}

void ParseDouble(const char* text, size_t length, double& out) {
  const ParseBuffer buffer(text, length);
  const locale_t locale = NumericCLocale();
  char* end = nullptr;
  const double value = locale != static_cast<locale_t>(0) ? strtod_l(buffer.get(), &end, locale)
                                                          : std::strtod(buffer.get(), &end);
  if (end != buffer.get()) out = value;
}

void ParseGuid(const char* text, size_t length, GuidTemplate& out) {
  GuidTemplate::Parse(out, ParseBuffer(text, length).get());
}

void WideToUInt64(const WString& text, uint64_t& out) { out = ToUInt64(ParseBuffer(text)); }
void WideToUInt32(const WString& text, uint32_t& out) { out = static_cast<uint32_t>(ToUInt64(ParseBuffer(text))); }

bool TextToUInt64(uint64_t& out, const char* text, unsigned radix) {
  return ParseUnsigned(out, reinterpret_cast<const unsigned char*>(text), radix);
}
bool WideTextToUInt64(uint64_t& out, const WChar* text, unsigned radix) { return ParseUnsigned(out, text, radix); }

WChar* UInt32ToDecimal(WChar* buffer, uint32_t value, unsigned flags) { return WriteDecimal(buffer, value, flags); }
char* UInt32ToDecimalA(char* buffer, uint32_t value, unsigned flags) { return WriteDecimal(buffer, value, flags); }

}  // namespace Common
