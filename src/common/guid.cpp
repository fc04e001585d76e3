#include "common/guid.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/random.h"
#include "common/text.h"
#include "common/token_replacer.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("common/guid.cpp");
constexpr uint32_t kErrorGuidConversion = 0xE60005;

const char kHexDigits[] = "0123456789ABCDEF";

char* PutHex(char* out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *out++ = kHexDigits[(value >> (4 * i)) & 0xF];
  return out;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The 36 characters at `text`: separators at 8, 13, 18 and 23, letters or digits elsewhere.
bool IsGuidBody(const char* text) {
  for (size_t i = 0; i < GuidTemplate::kTextLength; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-' && c != ' ') return false;
    } else if (!IsAsciiAlnum(c)) {
      return false;  // also stops at the terminating zero
    }
  }
  return true;
}

// The one text form exactly: hexadecimal digits, '-' at the four separator places, nothing more.
// (The C library's scanning alone would take "0x" inside a group.)
bool IsStrictGuidBody(const std::string& text) {
  if (text.size() != GuidTemplate::kTextLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool separator = i == 8 || i == 13 || i == 18 || i == 23;
    if (separator ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

[[noreturn]] void ThrowConversionFailed(LineTag tag, const std::string& text) {
  throw Error::CreateWithText(tag, kErrorGuidConversion,
                              Core::FormatTokens(MessageCatalogue::Wide(Msg::GuidConversionFailed), text));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The usual form (hex digits with dashes at 8, 13, 18 and 23; what follows is not read), which
// Parse's scanf format reads alike, without scanf's cost. On false `guid` is unchanged.
bool ParseCanonical(GuidTemplate& guid, const char* text) {
  uint8_t nibbles[32];
  size_t n = 0;
  for (size_t i = 0; i < GuidTemplate::kTextLength; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    const int value = HexDigitValue(text[i]);  // also stops at the terminating zero
    if (value < 0) return false;
    nibbles[n++] = static_cast<uint8_t>(value);
  }
  auto number = [&](size_t first, size_t digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) value = (value << 4) | nibbles[first + i];
    return value;
  };
  guid.data1 = number(0, 8);
  guid.data2 = static_cast<uint16_t>(number(8, 4));
  guid.data3 = static_cast<uint16_t>(number(12, 4));
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(number(16 + 2 * i, 2));
  return true;
}

}  // namespace

char* GuidTemplate::Format(char* buffer, const GuidTemplate& guid) {
  if (buffer == nullptr) return buffer;
  char* out = PutHex(buffer, guid.data1, 8);
  *out++ = '-';
  out = PutHex(out, guid.data2, 4);
  *out++ = '-';
  out = PutHex(out, guid.data3, 4);
  *out++ = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *out++ = '-';
    out = PutHex(out, guid.data4[i], 2);
  }
  *out = '\0';
  return buffer;
}

std::string GuidTemplate::ToString(const GuidTemplate& guid) {
  char buffer[kTextLength + 1];
  return Format(buffer, guid);
}

bool GuidTemplate::Parse(GuidTemplate& guid, const char* text) {
  if (text == nullptr) return false;
  if (ParseCanonical(guid, text)) return true;
  unsigned int d1;
  unsigned short d2, d3;
  unsigned char d4[8];
  const int read = std::sscanf(text, "%8X-%4hX-%4hX-%2hhX%2hhX-%2hhX%2hhX%2hhX%2hhX%2hhX%2hhX", &d1, &d2, &d3,
                               &d4[0], &d4[1], &d4[2], &d4[3], &d4[4], &d4[5], &d4[6], &d4[7]);
  if (read != 11) return false;
  guid.data1 = d1;
  guid.data2 = d2;
  guid.data3 = d3;
  std::memcpy(guid.data4, d4, sizeof d4);
  return true;
}

bool GuidTemplate::Generate(GuidTemplate& guid, int kind) {
  if (kind != 0) return false;
  uint8_t bytes[16];
  if (!GenerateRandom(bytes, sizeof bytes, true)) return false;
  GuidTemplate fresh = FromBytes(bytes);
  fresh.data4[0] = static_cast<uint8_t>((fresh.data4[0] & 0x3F) | 0x80);
  fresh.data3 = static_cast<uint16_t>((fresh.data3 & 0x0FFF) | 0x4000);
  guid = fresh;
  return true;
}

bool GuidTemplate::Compare(const GuidTemplate& a, const GuidTemplate& b) {
  if (a.data1 != b.data1) return a.data1 < b.data1;
  if (a.data2 != b.data2) return a.data2 < b.data2;
  if (a.data3 != b.data3) return a.data3 < b.data3;
  return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

bool operator==(const GuidTemplate& a, const GuidTemplate& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

void GuidTemplate::ToBytes(uint8_t bytes[16]) const {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(data1 >> (8 * i));
  bytes[4] = static_cast<uint8_t>(data2);
  bytes[5] = static_cast<uint8_t>(data2 >> 8);
  bytes[6] = static_cast<uint8_t>(data3);
  bytes[7] = static_cast<uint8_t>(data3 >> 8);
  std::memcpy(bytes + 8, data4, 8);
}

GuidTemplate GuidTemplate::FromBytes(const uint8_t bytes[16]) {
  GuidTemplate guid;
  guid.data1 = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  guid.data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  guid.data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  std::memcpy(guid.data4, bytes + 8, 8);
  return guid;
}

WString GuidToWString(const GuidTemplate& guid) { return WidenBytes(GuidTemplate::ToString(guid)); }

bool IsGuidText(const char* text) {
  if (text == nullptr) return false;
  if (text[0] == '{') {
    return IsGuidBody(text + 1) && text[1 + GuidTemplate::kTextLength] == '}' &&
           text[2 + GuidTemplate::kTextLength] == '\0';
  }
  return IsGuidBody(text) && text[GuidTemplate::kTextLength] == '\0';
}

GuidTemplate TextToGuid(const std::string& text) {
  GuidTemplate guid;
  if (!IsGuidText(text.c_str())) ThrowConversionFailed(VELRUN_TAG(1), text);
  if (!IsStrictGuidBody(text) || !GuidTemplate::Parse(guid, text.c_str())) ThrowConversionFailed(VELRUN_TAG(2), text);
  return guid;
}

GuidTemplate TextToGuid(const WString& text) { return TextToGuid(ToUtf8(text)); }

}  // namespace Common
