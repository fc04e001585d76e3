#include "por/name_ref.h"

namespace Por {
namespace {

const char* CopyText(const char* text, size_t size) {
  char* copy = new char[size + 1];
  std::memcpy(copy, text, size);
  copy[size] = '\0';
  return copy;
}

}  // namespace

NameRef::NameRef(std::string_view text) : owned_(true) {
  const void* zero = std::memchr(text.data(), 0, text.size());
  size_t size = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text.data()) : text.size();
  text_ = CopyText(text.data(), size);
  hash_ = Hash(text_, size);
}

NameRef::NameRef(const NameRef& other)
    : text_(other.owned_ ? CopyText(other.text_, std::strlen(other.text_)) : other.text_),
      hash_(other.hash_),
      owned_(other.owned_) {}

NameRef& NameRef::operator=(const NameRef& other) {
  if (this != &other) {
    const char* text = other.owned_ ? CopyText(other.text_, std::strlen(other.text_)) : other.text_;
    if (owned_) delete[] text_;
    text_ = text;
    hash_ = other.hash_;
    owned_ = other.owned_;
  }
  return *this;
}

NameRef& NameRef::operator=(NameRef&& other) noexcept {
  if (this != &other) {
    if (owned_) delete[] text_;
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
