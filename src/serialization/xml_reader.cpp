#include "serialization/xml_reader.h"

#include <algorithm>
#include <cstring>

#include "common/base64.h"
#include "common/message_catalogue.h"
#include "fs/file_object.h"
#include "fs/path_functions.h"
#include "serialization/memory_file.h"
#include "serialization/xml_tokenizer.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("serialization/xml_reader.cpp");

constexpr uint32_t kXmlParseError = 0x3B0001;

const Common::ErrorFieldsKind kPositionErrors{{"line", Common::ErrorFieldType::kNumber},
                                              {"column", Common::ErrorFieldType::kNumber}};

using Token = xml_tokenizer::Token;

// Reads the element whose start tag the tokenizer has just given, with its subtree, and checks
// that nothing follows it. Iterative, so that deep nesting cannot exhaust the stack. Null when the
// document is malformed, or holds more than `max_elements` elements (`*too_many` is then set).
std::unique_ptr<xml_element> read_text_document(xml_tokenizer& t, size_t max_elements, bool* too_many) {
  if (max_elements == 0) {
    *too_many = true;
    return nullptr;
  }
  size_t elements = 1;
  auto root = std::make_unique<xml_element>(t.name());
  std::vector<xml_element*> stack{root.get()};
  bool in_tag = true;
  int token = t.Next();
  while (!stack.empty()) {
    xml_element* e = stack.back();
    if (in_tag) {
      if (token == Token::kAttributeName) {
        std::string name = t.name();
        if (e->attributes.count(name) != 0 || t.Next() != Token::kEquals) return nullptr;
        Common::WString value;
        while ((token = t.Next()) == Token::kText) t.append_text_to(&value);
        e->attributes.emplace(std::move(name), std::move(value));
        continue;
      }
      if (token == Token::kEmptyTagEnd) {
        stack.pop_back();
      } else if (token != Token::kTagEnd) {
        return nullptr;
      }
      in_tag = false;
      token = t.Next();
      continue;
    }
    if (token == Token::kStartTag) {
      if (elements++ == max_elements) {
        *too_many = true;
        return nullptr;
      }
      stack.push_back(e->add_child(std::make_unique<xml_element>(t.name())));
      in_tag = true;
    } else if (token == Token::kText) {
      t.append_text_to(&e->texts.back());
    } else if (token == Token::kCloseTag) {
      if (t.name() != e->name || t.Next() != Token::kTagEnd) return nullptr;
      stack.pop_back();
    } else {
      return nullptr;
    }
    token = t.Next();
  }
  if (token != Token::kEnd) return nullptr;
  return root;
}

}  // namespace

// ---- xml_element ----

xml_element::~xml_element() {
  std::vector<std::unique_ptr<xml_element>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<xml_element> e = std::move(pending.back());
    pending.pop_back();
    for (auto& child : e->children) pending.push_back(std::move(child));
    e->children.clear();
  }
}

xml_element* xml_element::add_child(std::unique_ptr<xml_element> child) {
  child->parent = this;
  children.push_back(std::move(child));
  texts.emplace_back();
  return children.back().get();
}

xml_element* xml_element::find_child(const std::string& child_name) const {
  for (const auto& child : children)
    if (child->name == child_name) return child.get();
  return nullptr;
}

const Common::WString* xml_element::attribute(const std::string& attribute_name) const {
  auto it = attributes.find(attribute_name);
  return it == attributes.end() ? nullptr : &it->second;
}

// ---- xml_document ----

bool xml_document::Load(i_file* file, uint32_t* line, uint32_t* column) {
  root_.reset();
  too_many_elements_ = false;
  xml_tokenizer tokenizer(file);
  const int first = tokenizer.Next();
  bool ok = false;
  if (first == Token::kBinary) {
    uint8_t header[2];
    uint32_t got = 0;
    if (file->read(header, 2, &got) && got == 2 && (header[0] == 1 || header[0] == 2)) {
      binary_reader builder(this);
      if (header[0] == 1)
        ok = xml_reader_binary_old(file, &builder).ReadDocument();
      else
        ok = xml_reader_binary_new(file, &builder).ReadDocument();
      too_many_elements_ = builder.too_many_elements();
      ok = ok && root_ != nullptr;  // a document without an element is no document
    }
  } else if (first == Token::kStartTag) {
    root_ = read_text_document(tokenizer, max_elements_, &too_many_elements_);
    ok = root_ != nullptr && !file->failed();
  }
  if (!ok) root_.reset();
  *line = tokenizer.line();
  *column = tokenizer.column() + 1;
  return ok;
}

bool xml_document::Load(const uint8_t* data, size_t size, uint32_t* line, uint32_t* column) {
  root_.reset();
  too_many_elements_ = false;
  xml_tokenizer tokenizer(data, size);
  const int first = tokenizer.Next();
  if (first == Token::kBinary) {
    // The binary readers go on from a file.
    buf_ifile<uint8_t> file(data, size, false);
    return Load(&file, line, column);
  }
  if (first == Token::kStartTag) root_ = read_text_document(tokenizer, max_elements_, &too_many_elements_);
  *line = tokenizer.line();
  *column = tokenizer.column() + 1;
  return root_ != nullptr;
}

Common::Error xml_parse_error(Common::LineTag tag, uint32_t line, uint32_t column) {
  return Common::Error::CreateWithFields(tag, kXmlParseError,
                                         Common::MessageCatalogue::Wide(Common::Msg::XmlParseFailed),
                                         kPositionErrors, {line, column});
}

// ---- binary_reader ----

bool binary_reader::StartElement(const std::string& name) {
  if (++elements_ > document_->max_elements()) return false;
  auto element = std::make_unique<xml_element>(name);
  if (stack_.empty()) {
    stack_.push_back(element.get());
    document_->set_root(std::move(element));
  } else {
    stack_.push_back(stack_.back()->add_child(std::move(element)));
  }
  return true;
}

void binary_reader::EndElement() {
  if (stack_.size() > 1) stack_.pop_back();
}

void binary_reader::Attribute(const std::string& name, const Common::WString& value) {
  if (!stack_.empty()) stack_.back()->attributes.emplace(name, value);
}

void binary_reader::Text(const Common::WString& text) {
  if (!stack_.empty()) stack_.back()->texts.back() = text;
}

// ---- binary readers ----

bool xml_reader_core::ReadDocument() {
  builder_->BeginDocument();
  const bool element = ReadElement();
  builder_->EndDocument();
  if (file_->failed() || malformed_) return false;
  return element || empty_;
}

bool xml_reader_core::read_byte(uint8_t* out) {
  uint32_t got = 0;
  if (!file_->read(out, 1, &got) || got != 1) {
    malformed_ = true;
    return false;
  }
  return true;
}

bool xml_reader_core::read_number(uint32_t* out) {
  uint32_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    uint8_t b;
    if (!read_byte(&b)) return false;
    if (shift == 28 && (b & 0x70) != 0) break;  // more than 32 bits
    value |= static_cast<uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  malformed_ = true;
  return false;
}

bool xml_reader_core::read_bytes(uint32_t count, std::string* out) {
  out->clear();
  // In pieces, so that a length larger than the input never allocates more than the input holds.
  while (count != 0) {
    const uint32_t piece = std::min<uint32_t>(count, 65536);
    const size_t old = out->size();
    out->resize(old + piece);
    uint32_t got = 0;
    if (!file_->read(&(*out)[old], piece, &got) || got != piece) {
      malformed_ = true;
      return false;
    }
    count -= piece;
  }
  return true;
}

bool xml_reader_core::read_name(uint32_t id, std::string* out) {
  auto it = dictionary_.find(id);
  if (it != dictionary_.end()) {
    *out = it->second;
    return true;
  }
  uint32_t length;
  if (!read_number(&length) || !read_bytes(length, out)) return false;
  dictionary_.emplace(id, *out);
  return true;
}

bool xml_reader_core::read_text(Common::WString* out) {
  uint32_t length;
  std::string bytes;
  out->clear();
  if (!read_number(&length) || !read_bytes(length, &bytes)) return false;
  if (!AppendStrictUtf8(bytes.data(), bytes.size(), out)) {
    malformed_ = true;
    return false;
  }
  return true;
}

// Layout 1: name; attribute count (one byte); per attribute a name and a text; a piece count
// n >= 1; a text; then n - 1 times a child element followed by a text.
bool xml_reader_binary_old::start_element(std::vector<uint32_t>* stack) {
  uint32_t id;
  std::string name;
  if (!read_number(&id) || !read_name(id, &name)) return false;
  if (!builder_->StartElement(name)) {
    malformed_ = true;
    return false;
  }
  uint8_t attributes;
  if (!read_byte(&attributes)) return false;
  for (uint8_t i = 0; i < attributes; ++i) {
    std::string attribute;
    Common::WString value;
    if (!read_number(&id) || !read_name(id, &attribute) || !read_text(&value)) return false;
    builder_->Attribute(attribute, value);
  }
  uint32_t pieces;
  Common::WString text;
  if (!read_number(&pieces)) return false;
  if (pieces == 0) {
    malformed_ = true;
    return false;
  }
  if (!read_text(&text)) return false;
  builder_->Text(text);
  stack->push_back(pieces - 1);
  return true;
}

bool xml_reader_binary_old::ReadElement() {
  std::vector<uint32_t> stack;
  if (!start_element(&stack)) return false;
  while (!stack.empty()) {
    if (stack.back() > 0) {
      --stack.back();
      if (!start_element(&stack)) return false;
      continue;
    }
    builder_->EndElement();
    stack.pop_back();
    if (!stack.empty()) {
      Common::WString text;
      if (!read_text(&text)) return false;
      builder_->Text(text);
    }
  }
  return true;
}

// Layout 2: name id (0: no element), name bytes when new; attributes (id, bytes when new, value
// length v, v / 2 bytes of UTF-8) ended by id 0; a content item; then children each followed by a
// content item, ended by id 0. A content item: a number v and v / 2 bytes, narrow text when v is
// odd (read and passed on as narrow), else UTF-8 text.
bool xml_reader_binary_new::read_content(bool deliver) {
  uint32_t v;
  std::string bytes;
  if (!read_number(&v) || !read_bytes(v / 2, &bytes)) return false;
  if ((v & 1) != 0) {
    builder_->NarrowText(bytes);
    return true;
  }
  Common::WString text;
  if (!AppendStrictUtf8(bytes.data(), bytes.size(), &text)) {
    malformed_ = true;
    return false;
  }
  if (deliver) builder_->Text(text);
  return true;
}

bool xml_reader_binary_new::start_element(uint32_t id) {
  std::string name;
  if (!read_name(id, &name)) return false;
  if (!builder_->StartElement(name)) {
    malformed_ = true;
    return false;
  }
  for (;;) {
    uint32_t attribute_id;
    if (!read_number(&attribute_id)) return false;
    if (attribute_id == 0) break;
    std::string attribute, bytes;
    uint32_t v;
    if (!read_name(attribute_id, &attribute) || !read_number(&v) || !read_bytes(v / 2, &bytes)) return false;
    Common::WString value;
    if (!AppendStrictUtf8(bytes.data(), bytes.size(), &value)) {
      malformed_ = true;
      return false;
    }
    builder_->Attribute(attribute, value);
  }
  return read_content(true);
}

bool xml_reader_binary_new::ReadElement() {
  uint32_t id;
  if (!read_number(&id)) return false;
  if (id == 0) {
    empty_ = true;
    return false;
  }
  if (!start_element(id)) return false;
  size_t depth = 1;
  while (depth != 0) {
    if (!read_number(&id)) return false;
    if (id == 0) {
      builder_->EndElement();
      if (--depth != 0 && !read_content(true)) return false;
      continue;
    }
    if (!start_element(id)) return false;
    ++depth;
  }
  return true;
}

// ---- base64 ----

namespace Serialization {

namespace {

// A symbol's value (0 to 63); above 63 for any other character.
uint32_t SymbolValue(uint32_t c) { return c < 128 ? Common::kBase64Classes.value[c] : Common::Base64Classes::kInvalid; }

uint32_t UnitOf(Common::WChar c) { return c; }
uint32_t UnitOf(char c) { return static_cast<unsigned char>(c); }

// A byte's symbol value shifted to its place in a group of four, per place; anything but a
// symbol sets bit 24.
struct ShiftedSymbols {
  static constexpr uint32_t kBad = 1u << 24;
  uint32_t place[4][256];
  constexpr ShiftedSymbols() : place() {
    for (uint32_t c = 0; c < 256; ++c) {
      const uint32_t value = c < 128 ? Common::kBase64Classes.value[c] : Common::Base64Classes::kInvalid;
      for (uint32_t i = 0; i < 4; ++i) place[i][c] = value > 63 ? kBad : value << (18 - 6 * i);
    }
  }
};
constexpr ShiftedSymbols kShiftedSymbols;

// Whole groups of four symbols from `text[*at]` on, written to `*target`, which has room for a
// fourth byte past each group's three; stops at the first group holding anything else.
void DecodeGroups(const Common::WString& text, size_t* at, uint8_t** target) {
  size_t i = *at;
  uint8_t* to = *target;
  for (; i + 4 <= text.size(); i += 4) {
    const uint32_t a = SymbolValue(text[i]), b = SymbolValue(text[i + 1]), c = SymbolValue(text[i + 2]),
                   d = SymbolValue(text[i + 3]);
    if ((a | b | c | d) > 63) break;
    const uint32_t group = a << 18 | b << 12 | c << 6 | d;
    to[0] = static_cast<uint8_t>(group >> 16);
    to[1] = static_cast<uint8_t>(group >> 8);
    to[2] = static_cast<uint8_t>(group);
    to += 3;
  }
  *at = i;
  *target = to;
}

void DecodeGroups(std::string_view text, size_t* at, uint8_t** target) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto& t = kShiftedSymbols.place;
  size_t i = *at;
  uint8_t* to = *target;
  for (; i + 4 <= text.size(); i += 4) {
    const uint32_t group = t[0][p[i]] | t[1][p[i + 1]] | t[2][p[i + 2]] | t[3][p[i + 3]];
    if ((group & ShiftedSymbols::kBad) != 0) break;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The three bytes stored as four: the fourth is overwritten by the next group.
    const uint32_t bytes = __builtin_bswap32(group << 8);
    std::memcpy(to, &bytes, 4);
#else
    to[0] = static_cast<uint8_t>(group >> 16);
    to[1] = static_cast<uint8_t>(group >> 8);
    to[2] = static_cast<uint8_t>(group);
#endif
    to += 3;
  }
  *at = i;
  *target = to;
}

template <typename Text>
bool DecodeBase64(const Text& text, std::vector<uint8_t>* out) {
  out->resize(text.size() / 4 * 3 + 3);
  // Whole groups of four symbols at a time; the loop below takes over, with no group pending, at
  // the first group holding anything else (white space, padding, a bad character).
  uint8_t* target = out->data();
  size_t at = 0;
  DecodeGroups(text, &at, &target);
  out->resize(static_cast<size_t>(target - out->data()));
  uint32_t bits = 0;
  int pending = 0;
  int padding = 0;  // "=" seen
  for (; at < text.size(); ++at) {
    const uint32_t c = UnitOf(text[at]);
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (padding != 0) {
      // After padding only white space, and the second "=" of a one-byte group.
      if (c == '=' && padding == 1 && pending == 2) {
        padding = 2;
        pending = 0;
        continue;
      }
      return false;
    }
    if (c == '=') {
      if (pending == 2) {
        out->push_back(static_cast<uint8_t>(bits >> 4));
        padding = 1;
      } else if (pending == 3) {
        out->push_back(static_cast<uint8_t>(bits >> 10));
        out->push_back(static_cast<uint8_t>(bits >> 2));
        padding = 2;
        pending = 0;
      } else {
        return false;
      }
      continue;
    }
    uint32_t v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return false;
    bits = bits << 6 | v;
    if (++pending == 4) {
      out->push_back(static_cast<uint8_t>(bits >> 16));
      out->push_back(static_cast<uint8_t>(bits >> 8));
      out->push_back(static_cast<uint8_t>(bits));
      bits = 0;
      pending = 0;
    }
  }
  // A group of two symbols needs its second "="; symbols may not be left pending.
  return padding == 1 ? false : pending == 0;
}

}  // namespace

bool Base64Decode(const Common::WString& text, std::vector<uint8_t>* out) { return DecodeBase64(text, out); }
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) { return DecodeBase64(text, out); }

std::unique_ptr<MemoryFile> DecodeBase64Text(const xml_element& element) {
  std::vector<uint8_t> bytes;
  if (!Base64Decode(element.texts.front(), &bytes)) return nullptr;
  return std::make_unique<MemoryFile>(std::move(bytes));
}

}  // namespace Serialization

std::unique_ptr<xml_document> load_xml_file(const Common::WString& path) {
  Common::WString full_path = path;
  try {
    std::unique_ptr<si_file> file(open_file_by_path(path, full_path));
    auto document = std::make_unique<xml_document>();
    uint32_t line = 0, column = 0;
    if (!document->Load(file.get(), &line, &column)) {
      Common::Error cause = xml_parse_error(VELRUN_TAG(1), line, column);
      if (file->failed()) cause.SetCause(file->error());
      throw cause;
    }
    return document;
  } catch (const Common::Error& e) {
    throw path_error::wrap(VELRUN_TAG(2), path_error::kLoadXmlFile, Common::Msg::PathLoadXmlFile, full_path, e);
  }
}
