#include "common/text.h"

#include <cstring>
#include <type_traits>

#include "common/utf8.h"

namespace Common {

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

bool Utf16ToUtf8(std::string& out, const WChar* text, size_t length) {
  out.clear();
  out.reserve(length);
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, u);
  }
  return true;
}

bool Utf8ToUtf16(WString& out, const char* text, size_t length) {
  out.clear();
  out.reserve(length);
  auto* s = reinterpret_cast<const unsigned char*>(text);
  bool ok = true;
  auto cont = [&](size_t k) { return k < length && (s[k] & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < length && s[i] != 0) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      uint32_t v = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      if (v <= 0x7F) ok = false;
      out.push_back(static_cast<WChar>(v));
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
      uint32_t v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (v <= 0x7FF) ok = false;
      out.push_back(static_cast<WChar>(v));
      i += 3;
    } else if ((b & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      uint32_t v = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                   (s[i + 3] & 0x3Fu);
      if (v > 0x10FFFF) {
        out.push_back(0xFFFD);
        ok = false;
      } else if (v <= 0xFFFF) {
        out.push_back(static_cast<WChar>(v));
        ok = false;
      } else {
        v -= 0x10000;
        out.push_back(static_cast<WChar>(0xD800 + (v >> 10)));
        out.push_back(static_cast<WChar>(0xDC00 + (v & 0x3FF)));
      }
      i += 4;
    } else {
      out.push_back(0xFFFD);
      ok = false;
      i += 1;
    }
  }
  return ok;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two symbols of every twelve bits, for narrow text: one look-up writes two characters.
struct Base64Pairs {
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    for (int i = 0; i < 4096; ++i) {
      pair[i][0] = kBase64Alphabet[i >> 6];
      pair[i][1] = kBase64Alphabet[i & 0x3F];
    }
  }
};
constexpr Base64Pairs kBase64Pairs;

}  // namespace

template <typename Char>
Char* Base64Encode(Char* out, const uint8_t* begin, const uint8_t* end) {
  if constexpr (std::is_same_v<Char, char>) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Six bytes at a time from an eight-byte load (two more must be there): four pairs, one store.
    for (; end - begin >= 8; begin += 6, out += 8) {
      uint64_t w;
      std::memcpy(&w, begin, sizeof w);
      w = __builtin_bswap64(w);
      uint16_t pairs[4];
      std::memcpy(&pairs[0], kBase64Pairs.pair[w >> 52], 2);
      std::memcpy(&pairs[1], kBase64Pairs.pair[(w >> 40) & 0xFFF], 2);
      std::memcpy(&pairs[2], kBase64Pairs.pair[(w >> 28) & 0xFFF], 2);
      std::memcpy(&pairs[3], kBase64Pairs.pair[(w >> 16) & 0xFFF], 2);
      std::memcpy(out, pairs, sizeof pairs);
    }
#endif
    for (; end - begin >= 3; begin += 3, out += 4) {
      const uint32_t v = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8) | begin[2];
      std::memcpy(out, kBase64Pairs.pair[v >> 12], 2);
      std::memcpy(out + 2, kBase64Pairs.pair[v & 0xFFF], 2);
    }
  } else {
    for (; end - begin >= 3; begin += 3) {
      const uint32_t v = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8) | begin[2];
      *out++ = kBase64Alphabet[v >> 18];
      *out++ = kBase64Alphabet[(v >> 12) & 0x3F];
      *out++ = kBase64Alphabet[(v >> 6) & 0x3F];
      *out++ = kBase64Alphabet[v & 0x3F];
    }
  }
  if (end - begin == 1) {
    uint32_t v = uint32_t{begin[0]} << 16;
    *out++ = kBase64Alphabet[v >> 18];
    *out++ = kBase64Alphabet[(v >> 12) & 0x3F];
    *out++ = '=';
    *out++ = '=';
  } else if (end - begin == 2) {
    uint32_t v = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8);
    *out++ = kBase64Alphabet[v >> 18];
    *out++ = kBase64Alphabet[(v >> 12) & 0x3F];
    *out++ = kBase64Alphabet[(v >> 6) & 0x3F];
    *out++ = '=';
  }
  return out;
}

template char* Base64Encode<char>(char*, const uint8_t*, const uint8_t*);
template WChar* Base64Encode<WChar>(WChar*, const uint8_t*, const uint8_t*);

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out((size + 2) / 3 * 4, '\0');
  Base64Encode(out.data(), data, data + size);
  return out;
}

}  // namespace Common
