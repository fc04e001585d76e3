#include "por/name_ref.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace Por {
namespace {

// A shared copy: the count of its holders, then (at kTextOffset) the text and its zero byte.
using Holders = std::atomic<uint32_t>;
constexpr size_t kTextOffset =
    alignof(std::max_align_t) > sizeof(Holders) ? alignof(std::max_align_t) : sizeof(Holders);

Holders* HoldersOf(const char* text) { return reinterpret_cast<Holders*>(const_cast<char*>(text) - kTextOffset); }

const char* CopyText(const char* text, size_t size) {
  char* block = static_cast<char*>(::operator new(kTextOffset + size + 1));
  new (block) Holders(1);
  char* copy = block + kTextOffset;
  std::memcpy(copy, text, size);
  copy[size] = '\0';
  return copy;
}

}  // namespace

const char* NameRef::Share(const char* text) {
  HoldersOf(text)->fetch_add(1, std::memory_order_relaxed);
  return text;
}

void NameRef::Release(const char* text) {
  Holders* holders = HoldersOf(text);
  if (holders->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    holders->~Holders();
    ::operator delete(static_cast<void*>(holders));
  }
}

NameRef::NameRef(std::string_view text) : owned_(true) {
  const void* zero = std::memchr(text.data(), 0, text.size());
  size_t size = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
  text_ = CopyText(text.data(), size);
  hash_ = Hash(text_, size);
}

NameRef::NameRef(const NameRef& other)
    : text_(other.owned_ ? Share(other.text_) : other.text_), hash_(other.hash_), owned_(other.owned_) {}

NameRef& NameRef::operator=(const NameRef& other) {
  if (this != &other) {
    const char* text = other.owned_ ? Share(other.text_) : other.text_;
    if (owned_) Release(text_);
    text_ = text;
    hash_ = other.hash_;
    owned_ = other.owned_;
  }
  return *this;
}

NameRef& NameRef::operator=(NameRef&& other) noexcept {
  if (this != &other) {
    if (owned_) Release(text_);
    text_ = other.text_;
    hash_ = other.hash_;
    owned_ = other.owned_;
    other.text_ = "";
    other.hash_ = 0;
    other.owned_ = false;
  }
  return *this;
}

}  // namespace Por
