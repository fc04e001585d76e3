// Fuzzes the XML reader (text and binary layouts): any input parses into a tree or is refused; a
// tree read is walked whole.
#include <cstdint>
#include <cstdlib>

#include "common/message_catalogue.h"
#include "serialization/memory_file.h"
#include "serialization/xml_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

namespace {

size_t Walk(const xml_element& element) {
  if (element.texts.size() != element.children.size() + 1) __builtin_trap();
  size_t n = element.name.size();
  for (const auto& text : element.texts) n += text.size();
  for (const auto& child : element.children) {
    if (child->parent != &element) __builtin_trap();
    n += Walk(*child);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  buf_ifile<char> file(reinterpret_cast<const char*>(data), size, false);
  xml_document document;
  uint32_t line = 0, column = 0;
  if (document.Load(&file, &line, &column)) {
    if (document.root() == nullptr) __builtin_trap();  // a successful load has a root
    Walk(*document.root());
    Serialization::DecodeBase64Text(*document.root());
  } else if (document.root() != nullptr) {
    __builtin_trap();  // a failed load leaves no root
  }
  return 0;
}
