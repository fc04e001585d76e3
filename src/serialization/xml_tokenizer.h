// The lexer of the XML reader: turns the bytes of an input file, or of a block in memory, into tokens.
//
// White space in content and in quoted values: after a start tag or an "=" it is dropped until the
// first text piece or reference; after that a run of white space becomes one blank in front of the
// next text piece or reference. A pending blank is delivered as a text piece of its own before a
// child start tag or a CDATA section, and dropped before a close tag, a closing quote or the end.
// CDATA keeps its white space (carriage returns dropped). Comments and processing instructions
// are skipped. Text must be well-formed UTF-8; character references must name XML characters.
#ifndef VELRUN_SERIALIZATION_XML_TOKENIZER_H_
#define VELRUN_SERIALIZATION_XML_TOKENIZER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/types.h"

class i_file;

class xml_tokenizer {
 public:
  enum Token : int {
    kEnd = 0,
    kError = 1,
    kStartTag = 2,      // name()
    kTagEnd = 3,        // ">"
    kEmptyTagEnd = 4,   // "/>"
    kCloseTag = 5,      // name()
    kAttributeName = 6, // name()
    kEquals = 7,        // "=" and the opening quote
    kText = 8,          // text()
    kBinary = 9,        // "BXML": the rest of the file is binary
  };

  explicit xml_tokenizer(i_file* file) : file_(file) {}
  // Over bytes in memory, which must outlive the tokenizer: they are read in place.
  xml_tokenizer(const uint8_t* data, size_t size);
  xml_tokenizer(const xml_tokenizer&) = delete;
  xml_tokenizer& operator=(const xml_tokenizer&) = delete;

  int Next();

  const std::string& name() const { return name_; }
  const Common::WString& text() const { return text_; }
  // Appends text() to `out`; into an empty `out` the text is moved instead of copied.
  void append_text_to(Common::WString* out);
  // Right after a start tag's ">", over bytes in memory: when the element's text begins with a run
  // of plain ASCII (no white space, control, "&" or "<") that a "<" ends, sets `out` to the run in
  // place, takes it and answers true; otherwise takes nothing. What follows reads as after a text
  // token.
  bool take_plain_text(std::string_view* out);
  // Where reading stands: line from 1, column from 0 (a tab moves to the next multiple of 8).
  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }

 private:
  enum State { kStart, kContent, kTag, kValue, kCdata, kDone };
  static constexpr int kMoved = -1;
  // Bytes taken from the file at a time (after the first four).
  static constexpr uint32_t kReadSize = 16 * 1024;  // a lexer's answer: the state changed, no token yet
  enum Blank { kNone, kPending, kSuppressed };

  // Byte `k` ahead, or -1 at the end of the input.
  int peek(size_t k) { return position_ + k < size_ ? static_cast<uint8_t>(data_[position_ + k]) : fill(k); }
  // Reads from the file until byte `k` ahead is there; as peek.
  int fill(size_t k);
  bool matches(const char* text);
  void consume(size_t n);
  bool read_name();
  int lex_content();
  int lex_tag();
  int lex_value();
  int lex_cdata();
  // Skips a comment or processing instruction up to `end`; false when it is malformed.
  bool skip_until(const char* end);
  // A reference after '&' appended to text_; false when it is malformed.
  bool read_reference();
  enum Run { kContentRun, kValueRun, kCdataRun };
  // Bytes up to a stop byte of `kind` appended to text_ as UTF-8; false on a control byte or bad
  // UTF-8.
  bool read_run(Run kind);
  int deliver_text();
  int error() {
    state_ = kDone;
    return kError;
  }

  i_file* file_ = nullptr;
  std::string buffer_;  // what was read from the file
  // The bytes being read: buffer_'s, or the input in memory.
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool eof_ = false;
  bool first_read_ = true;
  State state_ = kStart;
  Blank blank_ = kSuppressed;
  bool in_start_tag_ = false;
  char quote_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 0;
  std::string name_;
  Common::WString text_;
  std::string run_;  // the bytes of the text run being read
};

// Appends the well-formed UTF-8 bytes [data, data + size) to `out` as UTF-16; false for any
// ill-formed sequence, an encoded surrogate, U+FFFE or U+FFFF.
bool AppendStrictUtf8(const char* data, size_t size, Common::WString* out);

#endif  // VELRUN_SERIALIZATION_XML_TOKENIZER_H_
