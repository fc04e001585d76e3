#include "common/base64.h"

#include "common/text.h"

namespace Common {
namespace {

constexpr uint8_t kInvalid = Base64Classes::kInvalid;
constexpr uint8_t kSpace = Base64Classes::kSpace;
constexpr uint8_t kPad = Base64Classes::kPad;

uint8_t ClassOf(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? kBase64Classes.value[b] : kInvalid;
}

// Only white space may follow the padding.
bool OnlySpaceLeft(const char* p, const char* end) {
  for (; p != end; ++p)
    if (ClassOf(*p) != kSpace) return false;
  return true;
}

}  // namespace

uint8_t* Base64Decode(uint8_t* out, const char* begin, const char* end) {
  uint32_t group = 0;  // characters of the current group read so far
  uint32_t bits = 0;
  for (const char* p = begin; p != end; ++p) {
    const uint8_t v = ClassOf(*p);
    if (v == kInvalid) return nullptr;
    if (v == kSpace) continue;
    if (v == kPad) {
      if (group == 2) {
        // A second '=' must follow, white space allowed in between.
        ++p;
        while (p != end && ClassOf(*p) == kSpace) ++p;
        if (p == end || ClassOf(*p) != kPad) return nullptr;
        *out++ = static_cast<uint8_t>(bits >> 4);
      } else if (group == 3) {
        *out++ = static_cast<uint8_t>(bits >> 10);
        *out++ = static_cast<uint8_t>(bits >> 2);
      } else {
        return nullptr;
      }
      return OnlySpaceLeft(p + 1, end) ? out : nullptr;
    }
    const uint32_t next = (bits << 6) | v;
    if (group == 3) {
      *out++ = static_cast<uint8_t>(bits >> 10);
      *out++ = static_cast<uint8_t>(bits >> 2);
      *out++ = static_cast<uint8_t>(next);
      group = 0;
    } else {
      ++group;
    }
    bits = next;
  }
  return group == 0 ? out : nullptr;
}

std::string Base64EncodeText(const uint8_t* data, size_t size) {
  return size == 0 ? std::string() : Base64Encode(data, size);
}

std::vector<uint8_t> Base64DecodeText(const std::string& text) {
  if (text.size() <= 3) return {};
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  uint8_t* end = Base64Decode(bytes.data(), text.data(), text.data() + text.size());
  bytes.resize(end != nullptr ? static_cast<size_t>(end - bytes.data()) : 0);
  return bytes;
}

}  // namespace Common
