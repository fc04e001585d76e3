// Por::NameRef: the name of a trait or a property.
//
// A name made from a string literal points at the literal; a name made from run-time text (a
// std::string, a string_view, a writable char array) owns a copy, which copies of the name share (an
// atomically counted block: names of one tree may be copied on several threads). Names order
// byte-wise as unsigned bytes (strcmp); this is the only order of names in the unit model. The
// 32-bit hash is kept for hashed lookups elsewhere and takes no part in the order. A name is 16
// bytes: it sits in every trait and property.
#ifndef VELRUN_POR_NAME_REF_H_
#define VELRUN_POR_NAME_REF_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Por {

class NameRef {
 public:
  // The empty name.
  NameRef() noexcept : text_(""), hash_(0), owned_(false) {}
  // For string literals (and other constant arrays that live for the process): the text is
  // referenced, never copied.
  template <size_t N>
  NameRef(const char (&literal)[N]) noexcept  // NOLINT: literals convert implicitly
      : text_(literal), hash_(Hash(literal, std::strlen(literal))), owned_(false) {}
  // A writable array is run-time text (a buffer): copied.
  template <size_t N>
  NameRef(char (&buffer)[N])  // NOLINT: converts implicitly, like a literal
      : NameRef(std::string_view(buffer, strnlen(buffer, N))) {}
  // Run-time text is copied (up to its first zero byte, if any).
  NameRef(const std::string& text) : NameRef(std::string_view(text)) {}  // NOLINT
  explicit NameRef(std::string_view text);

  // A text that lives for the process and is never changed (the name table's): referenced like a
  // literal. `hash` is its Hash.
  static NameRef Permanent(const char* text, uint32_t hash) noexcept { return NameRef(text, hash); }

  NameRef(const NameRef& other);
  NameRef(NameRef&& other) noexcept : text_(other.text_), hash_(other.hash_), owned_(other.owned_) {
    other.text_ = "";
    other.hash_ = 0;
    other.owned_ = false;
  }
  NameRef& operator=(const NameRef& other);
  NameRef& operator=(NameRef&& other) noexcept;
  ~NameRef() {
    if (owned_) Release(text_);
  }

  const char* GetText() const { return text_; }
  uint32_t GetHash() const { return hash_; }
  bool IsEmpty() const { return text_[0] == '\0'; }
  // Whether the text is a copy the name (with its copies) owns (false for literals and permanent
  // texts).
  bool OwnsText() const { return owned_; }

  // -1, 0 or 1: strcmp over unsigned bytes.
  static int Compare(const NameRef& a, const NameRef& b) { return Compare(a.text_, b.text_); }
  static int Compare(const char* a, const char* b) {
    int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  static bool Less(const NameRef& a, const NameRef& b) { return std::strcmp(a.text_, b.text_) < 0; }

  // Each byte widened to the UTF-16 code unit of the same value.
  Common::WString ToWString() const { return Common::WidenBytes(text_); }
  std::string ToString() const { return std::string(text_); }

  // h ^= b + 0x9E3779B9 + (h << 6) + (h >> 2) over the bytes, in 32-bit arithmetic.
  static uint32_t Hash(const char* text, size_t size) {
    uint32_t h = 0;
    for (size_t i = 0; i < size; ++i) h = HashStep(h, static_cast<unsigned char>(text[i]));
    return h;
  }
  static uint32_t HashStep(uint32_t h, uint8_t byte) { return h ^ (byte + 0x9E3779B9u + (h << 6) + (h >> 2)); }

 private:
  NameRef(const char* permanent, uint32_t hash) noexcept : text_(permanent), hash_(hash), owned_(false) {}

  // Shared copies: the count of names holding a copy sits in front of its text.
  static const char* Share(const char* text);
  static void Release(const char* text);

  const char* text_;
  uint32_t hash_;
  bool owned_;
};

inline bool operator==(const NameRef& a, const NameRef& b) { return std::strcmp(a.GetText(), b.GetText()) == 0; }
inline bool operator!=(const NameRef& a, const NameRef& b) { return !(a == b); }
inline bool operator<(const NameRef& a, const NameRef& b) { return NameRef::Less(a, b); }

}  // namespace Por

#endif  // VELRUN_POR_NAME_REF_H_
