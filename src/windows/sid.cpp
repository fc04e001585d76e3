#include "windows/sid.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/system_messages.h"
#include "windows/last_error.h"

namespace Windows {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr uint64_t kUnixAuthority = 22;

size_t SidSize(size_t count) { return kHeaderSize + 4 * count; }

const uint8_t* Bytes(const void* sid) { return static_cast<const uint8_t*>(sid); }

uint32_t SubAuthority(const void* sid, size_t index) {
  uint32_t value;
  std::memcpy(&value, Bytes(sid) + kHeaderSize + 4 * index, 4);
  return value;
}

uint64_t Authority(const void* sid) {
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | Bytes(sid)[2 + i];
  return value;
}

void Fill(uint8_t* out, uint64_t authority, const uint32_t* subs, size_t count) {
  out[0] = kSidRevision;
  out[1] = static_cast<uint8_t>(count);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
  for (size_t i = 0; i < count; ++i) std::memcpy(out + kHeaderSize + 4 * i, &subs[i], 4);
}

bool IsUnixSid(const void* sid, uint32_t kind, uint32_t& id) {
  if (!IsValidSid(sid) || Bytes(sid)[1] != 2 || Authority(sid) != kUnixAuthority || SubAuthority(sid, 0) != kind)
    return false;
  id = SubAuthority(sid, 1);
  return true;
}

// One number as "%I64i" reads it: blanks, a sign, then decimal, "0x" hexadecimal or leading-0 octal
// digits; a value beyond 64 bits saturates. False when no digit follows.
bool ReadNumber(const std::string& text, size_t& pos, int64_t& value) {
  size_t p = pos;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  int base = 10;
  if (p + 1 < text.size() && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') && p + 2 < text.size() &&
      std::isxdigit(static_cast<unsigned char>(text[p + 2]))) {
    base = 16;
    p += 2;
  } else if (p < text.size() && text[p] == '0') {
    base = 8;
  }
  uint64_t magnitude = 0;
  bool overflow = false;
  const size_t first = p;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (digit >= base) break;
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) overflow = true;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (p == first) return false;
  if (negative) {
    value = overflow || magnitude > static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                         : static_cast<int64_t>(0 - magnitude);
  } else {
    value = overflow || magnitude > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(magnitude);
  }
  pos = p;
  return true;
}

}  // namespace

BOOL AllocateAndInitializeSid(const BYTE authority[6], BYTE count, DWORD s0, DWORD s1, DWORD s2, DWORD s3,
                              DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
  if (authority == nullptr || sid == nullptr || count > 8) {
    SetLastError(Common::Win32::kInvalidParameter);
    return kFalse;
  }
  const uint32_t subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = (value << 8) | authority[i];
  uint8_t* out = new uint8_t[SidSize(count)];
  Fill(out, value, subs, count);
  *sid = out;
  return kTrue;
}

void FreeSid(PSID sid) { delete[] static_cast<uint8_t*>(sid); }

BOOL IsValidSid(const void* sid) {
  return sid != nullptr && Bytes(sid)[0] == kSidRevision && Bytes(sid)[1] <= kMaxSubAuthorities ? kTrue : kFalse;
}

DWORD GetLengthSid(const void* sid) { return IsValidSid(sid) ? static_cast<DWORD>(SidSize(Bytes(sid)[1])) : 0; }

SidBuffer CopySid(const void* sid) {
  if (!IsValidSid(sid)) return nullptr;
  const size_t size = GetLengthSid(sid);
  SidBuffer copy(new uint8_t[size]);
  std::memcpy(copy.get(), sid, size);
  return copy;
}

SidBuffer MakeSid(uint64_t authority, std::initializer_list<uint32_t> sub_authorities) {
  SidBuffer sid(new uint8_t[SidSize(sub_authorities.size())]);
  Fill(sid.get(), authority, sub_authorities.begin(), sub_authorities.size());
  return sid;
}

SidBuffer UnixUserSid(uint32_t uid) { return MakeSid(kUnixAuthority, {1, uid}); }
SidBuffer UnixGroupSid(uint32_t gid) { return MakeSid(kUnixAuthority, {2, gid}); }
bool SidToUnixUser(const void* sid, uint32_t& uid) { return IsUnixSid(sid, 1, uid); }
bool SidToUnixGroup(const void* sid, uint32_t& gid) { return IsUnixSid(sid, 2, gid); }

Common::WString SidText(const void* sid) {
  if (!IsValidSid(sid)) return Common::WString();
  std::string text = "S-1-";
  const uint8_t* authority = Bytes(sid) + 2;
  char number[32];
  if (authority[0] != 0 || authority[1] != 0) {
    std::snprintf(number, sizeof(number), "0x%02x%02x%02x%02x%02x%02x", authority[0], authority[1], authority[2],
                  authority[3], authority[4], authority[5]);
  } else {
    std::snprintf(number, sizeof(number), "%" PRIu64, Authority(sid));
  }
  text += number;
  for (size_t i = 0; i < Bytes(sid)[1]; ++i) {
    std::snprintf(number, sizeof(number), "-%" PRIu32, SubAuthority(sid, i));
    text += number;
  }
  return Common::WidenBytes(text);
}

bool SidToText(Common::WChar* buffer, const void* sid) {
  if (buffer == nullptr || !IsValidSid(sid)) {
    SetLastError(Common::Win32::kInvalidParameter);
    return false;
  }
  const Common::WString text = SidText(sid);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Common::WChar));
  return true;
}

PSID TextToSid(const Common::WChar* text) {
  SetLastError(Common::Win32::kInvalidParameter);
  if (text == nullptr) return nullptr;
  // Characters beyond 0x7F can match nothing in the pattern: they end the reading.
  std::string narrow;
  for (const Common::WChar* p = text; *p != 0; ++p) narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '\x7f');
  if (narrow.compare(0, 2, "S-") != 0) return nullptr;
  int64_t numbers[10];
  size_t count = 0;
  size_t pos = 2;
  while (count < 10) {
    if (count > 0) {
      if (pos >= narrow.size() || narrow[pos] != '-') break;
      ++pos;
    }
    if (!ReadNumber(narrow, pos, numbers[count])) break;
    ++count;
  }
  if (count < 2 || numbers[0] != 1) return nullptr;
  uint32_t subs[8] = {};
  for (size_t i = 2; i < count; ++i) subs[i - 2] = static_cast<uint32_t>(numbers[i]);
  const uint64_t authority = static_cast<uint64_t>(numbers[1]) & 0xFFFFFFFFFFFFull;
  uint8_t* sid = new uint8_t[SidSize(count - 2)];
  Fill(sid, authority, subs, count - 2);
  return sid;
}

}  // namespace Windows
