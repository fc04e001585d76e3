// The XML reader: UTF-8 XML text, or its binary form ("BXML", layouts 1 and 2), from any input
// file into a tree of elements. No document type, namespaces or schema; white space in text is
// collapsed as the XML packet writer expects (see xml_tokenizer). Text must be well-formed UTF-8.
#ifndef VELRUN_SERIALIZATION_XML_READER_H_
#define VELRUN_SERIALIZATION_XML_READER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/types.h"

class i_file;
class MemoryFile;

// One element. It owns its children; `texts` always holds one more entry than `children`: text 0
// comes before the first child, text k after child k.
class xml_element {
 public:
  xml_element() : texts(1) {}
  explicit xml_element(std::string element_name) : name(std::move(element_name)), texts(1) {}
  // Destroys the subtree without recursion, however deep it is.
  ~xml_element();
  xml_element(const xml_element&) = delete;
  xml_element& operator=(const xml_element&) = delete;

  // Appends `child` (taking it), and an empty text after it.
  xml_element* add_child(std::unique_ptr<xml_element> child);
  // The first child called `child_name`, or null.
  xml_element* find_child(const std::string& child_name) const;
  // The value of attribute `attribute`, or null.
  const Common::WString* attribute(const std::string& attribute) const;

  std::string name;
  std::map<std::string, Common::WString> attributes;
  std::vector<std::unique_ptr<xml_element>> children;
  std::vector<Common::WString> texts;
  xml_element* parent = nullptr;
};

class xml_document {
 public:
  // Replaces the root with the tree read from `file`. On failure the document has no root and
  // `line` and `column` tell where reading stopped (1-based).
  bool Load(i_file* file, uint32_t* line, uint32_t* column);
  // As above, over bytes in memory: a text document is read in place, without a read buffer.
  bool Load(const uint8_t* data, size_t size, uint32_t* line, uint32_t* column);

  // The most elements a Load may build (the root counts); a document with more fails to load and
  // too_many_elements() tells so. No bound by default.
  void set_max_elements(size_t count) { max_elements_ = count; }
  size_t max_elements() const { return max_elements_; }
  bool too_many_elements() const { return too_many_elements_; }

  xml_element* root() const { return root_.get(); }
  void set_root(std::unique_ptr<xml_element> root) { root_ = std::move(root); }
  std::unique_ptr<xml_element> release_root() { return std::move(root_); }

 private:
  std::unique_ptr<xml_element> root_;
  size_t max_elements_ = SIZE_MAX;
  bool too_many_elements_ = false;
};

// 0x3B0001 "Failed to parse the XML." with the fields "line" and "column".
Common::Error xml_parse_error(Common::LineTag tag, uint32_t line, uint32_t column);

// Opens (relative to the captured current directory) and parses an XML file, text or binary.
// Throws 0x025E0007 with the full path; a parse failure carries 0x3B0001 with "line" and "column"
// as cause.
std::unique_ptr<xml_document> load_xml_file(const Common::WString& path);

// Builder fed by the binary readers; every operation does nothing by default.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface() = default;
  virtual void BeginDocument() {}
  virtual void EndDocument() {}
  // False stops the reading: the document is refused.
  virtual bool StartElement(const std::string&) { return true; }
  virtual void EndElement() {}
  virtual void Attribute(const std::string&, const Common::WString&) {}
  virtual void Text(const Common::WString&) {}
  virtual void NarrowText(const std::string&) {}
};

// Builds the element tree of a document, up to the document's most elements (then it refuses the
// next one and too_many_elements() is true). A repeated attribute keeps its first value; text
// replaces the top element's last text; the root is never popped.
class binary_reader : public xml_reader_interface {
 public:
  explicit binary_reader(xml_document* document) : document_(document) {}

  void BeginDocument() override {
    stack_.clear();
    elements_ = 0;
  }
  bool StartElement(const std::string& name) override;
  void EndElement() override;
  bool too_many_elements() const { return elements_ > document_->max_elements(); }
  void Attribute(const std::string& name, const Common::WString& value) override;
  void Text(const Common::WString& text) override;

 private:
  xml_document* document_;
  std::vector<xml_element*> stack_;
  size_t elements_ = 0;
};

// Base of the binary readers: the input, the builder and the name dictionary of the document.
class xml_reader_core {
 public:
  xml_reader_core(i_file* file, xml_reader_interface* builder) : file_(file), builder_(builder) {}
  virtual ~xml_reader_core() = default;

  // Reads the whole document (BeginDocument, the root, EndDocument). False on malformed input or a
  // read error of the file.
  bool ReadDocument();
  // Reads one element with its subtree; false at a failure (and, in layout 2, at the end mark).
  virtual bool ReadElement() = 0;

 protected:
  bool read_byte(uint8_t* out);
  bool read_number(uint32_t* out);
  bool read_bytes(uint32_t count, std::string* out);
  // A name: its id, and its bytes when the id is new. Id 0 gives an empty name.
  bool read_name(uint32_t id, std::string* out);
  bool read_text(Common::WString* out);

  i_file* file_;
  xml_reader_interface* builder_;
  std::map<uint32_t, std::string> dictionary_;
  bool malformed_ = false;
  bool empty_ = false;  // a document without a root (layout 2)
};

class xml_reader_binary_old : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  bool ReadElement() override;

 private:
  bool start_element(std::vector<uint32_t>* stack);
};

class xml_reader_binary_new : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  // False also when the document has no root (id 0).
  bool ReadElement() override;

 private:
  bool start_element(uint32_t id);
  bool read_content(bool deliver);
};

namespace Serialization {

// Standard base64 (RFC 4648 alphabet, "=" padding); tab, line feed, carriage return and blank are
// skipped anywhere. False for any other character, bad padding or pending symbols at the end.
bool Base64Decode(const Common::WString& text, std::vector<uint8_t>* out);
// The same over bytes (each one character).
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

// The element's first text, base64-decoded into a new file; null when it does not decode.
std::unique_ptr<MemoryFile> DecodeBase64Text(const xml_element& element);

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_XML_READER_H_
