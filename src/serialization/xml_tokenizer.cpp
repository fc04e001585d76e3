#include "serialization/xml_tokenizer.h"

#include <cstring>

#include "fs/file_object.h"
#include "serialization/text_scan.h"

namespace {

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_start(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

void append_code_point(uint32_t c, Common::WString* out) {
  if (c > 0xFFFF) {
    c -= 0x10000;
    out->push_back(static_cast<Common::WChar>(0xD800 + (c >> 10)));
    out->push_back(static_cast<Common::WChar>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<Common::WChar>(c));
  }
}

}  // namespace

bool AppendStrictUtf8(const char* data, size_t size, Common::WString* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + size;
  out->reserve(out->size() + size);
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      // A run of ASCII widens in one pass.
      const auto* run = p;
      while (p < end && *p < 0x80) ++p;
      const size_t at = out->size();
      out->resize(at + static_cast<size_t>(p - run));
      Common::WChar* target = &(*out)[at];
      for (; run < p; ++run) *target++ = *run;
      continue;
    }
    size_t length;
    uint32_t c;
    uint32_t minimum;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      c = b & 0x1F;
      minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      c = b & 0x0F;
      minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      c = b & 0x07;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < length) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = c << 6 | (p[i] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
    append_code_point(c, out);
    p += length;
  }
  return true;
}

xml_tokenizer::xml_tokenizer(const uint8_t* data, size_t size)
    : data_(reinterpret_cast<const char*>(data)), size_(size), eof_(true), first_read_(false) {}

int xml_tokenizer::fill(size_t k) {
  while (position_ + k >= size_) {
    if (eof_) return -1;
    // The first read takes exactly the signature's 4 bytes, so that a binary reader can go on
    // from the file itself.
    const uint32_t want = first_read_ ? 4 : kReadSize;
    first_read_ = false;
    if (position_ >= kReadSize) {
      buffer_.erase(0, position_);
      position_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + want);
    uint32_t got = 0;
    file_->read(&buffer_[old], want, &got);
    buffer_.resize(old + got);
    if (got == 0 || file_->failed()) eof_ = true;
    data_ = buffer_.data();
    size_ = buffer_.size();
  }
  return static_cast<unsigned char>(data_[position_ + k]);
}

bool xml_tokenizer::matches(const char* text) {
  for (size_t i = 0; text[i] != 0; ++i)
    if (peek(i) != static_cast<unsigned char>(text[i])) return false;
  return true;
}

void xml_tokenizer::consume(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data_[position_++];
    if (c == '\t') {
      column_ = (column_ | 7) + 1;
    } else if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
  }
}

void xml_tokenizer::append_text_to(Common::WString* out) {
  if (out->empty()) {
    out->swap(text_);
  } else {
    out->append(text_);
  }
}

bool xml_tokenizer::take_plain_text(std::string_view* out) {
  // A file's buffer moves as it is read: only bytes in memory stay in place.
  if (file_ != nullptr || state_ != kContent || blank_ != kSuppressed) return false;
  const size_t length = Serialization::PlainRunLength(reinterpret_cast<const uint8_t*>(data_) + position_,
                                                      size_ - position_);
  if (length == 0 || position_ + length == size_ || data_[position_ + length] != '<') return false;
  *out = std::string_view(data_ + position_, length);
  column_ += static_cast<uint32_t>(length);
  position_ += length;
  blank_ = kNone;
  return true;
}

bool xml_tokenizer::read_name() {
  name_.clear();
  if (!is_name_start(peek(0))) return false;
  // The buffered bytes of the name go in one piece (a name holds no tab or line feed).
  do {
    const auto* data = reinterpret_cast<const unsigned char*>(data_);
    size_t end = position_;
    while (end < size_ && is_name_char(data[end])) ++end;
    name_.append(data_ + position_, end - position_);
    column_ += static_cast<uint32_t>(end - position_);
    position_ = end;
  } while (is_name_char(peek(0)));
  return true;
}

int xml_tokenizer::Next() {
  name_.clear();
  text_.clear();
  // A lexer that only changes the state answers kMoved; the loop goes on in the new state, so a
  // long run of state changes (empty CDATA sections one after another) never deepens the stack.
  for (;;) {
    int token = kError;
    switch (state_) {
      case kStart:
        if (matches("BXML")) {
          consume(4);
          state_ = kDone;
          return kBinary;
        }
        if (matches("\xEF\xBB\xBF")) consume(3);
        state_ = kContent;
        token = kMoved;
        break;
      case kContent:
        token = lex_content();
        break;
      case kTag:
        token = lex_tag();
        break;
      case kValue:
        token = lex_value();
        break;
      case kCdata:
        token = lex_cdata();
        break;
      case kDone:
        return kError;
    }
    if (token != kMoved) return token;
  }
}

int xml_tokenizer::deliver_text() {
  if (blank_ == kPending) text_.insert(text_.begin(), u' ');
  blank_ = kNone;
  return kText;
}

bool xml_tokenizer::skip_until(const char* end) {
  for (;;) {
    const int c = peek(0);
    if (c < 0) return false;
    if (matches(end)) {
      consume(std::strlen(end));
      return true;
    }
    if (c < 0x20 && !is_white(c)) return false;
    consume(1);
  }
}

bool xml_tokenizer::read_reference() {
  consume(1);  // '&'
  static const struct {
    const char* name;
    char16_t c;
  } kEntities[] = {{"amp;", u'&'}, {"apos;", u'\''}, {"gt;", u'>'}, {"lt;", u'<'}, {"quot;", u'"'}};
  for (const auto& e : kEntities) {
    if (matches(e.name)) {
      consume(std::strlen(e.name));
      text_.push_back(e.c);
      return true;
    }
  }
  if (peek(0) != '#') return false;
  consume(1);
  const bool hex = peek(0) == 'x';
  if (hex) consume(1);
  uint32_t value = 0;
  size_t digits = 0;
  for (;; ++digits) {
    const int c = peek(0);
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (value > 0x10FFFF) return false;
    consume(1);
  }
  // Any code point may be referenced: the packet writer refers to controls, surrogates, U+FFFE and
  // U+FFFF that plain text cannot carry.
  if (digits == 0 || peek(0) != ';') return false;
  consume(1);
  append_code_point(value, &text_);
  return true;
}

bool xml_tokenizer::read_run(Run kind) {
  // Content and values end at white space, '&' and '<' (and a value at its quote); CDATA at ']'
  // and carriage returns, and takes tabs and line feeds. Any other control is refused.
  const bool cdata = kind == kCdataRun;
  const uint8_t limit = cdata ? 0x20 : 0x21;
  const uint8_t a = cdata ? ']' : '&', b = cdata ? ']' : '<';
  const uint8_t c = kind == kValueRun ? static_cast<uint8_t>(quote_) : b;
  run_.clear();
  for (;;) {
    if (peek(0) < 0) break;
    // The bytes already buffered up to the first stop or control go in one piece; a tab or line
    // feed (CDATA only) is taken on its own so that the position follows it.
    const auto* data = reinterpret_cast<const uint8_t*>(data_);
    const size_t length = Serialization::RunLength(data + position_, size_ - position_, limit, a, b, c);
    if (length > 0) {
      run_.append(data_ + position_, length);
      column_ += static_cast<uint32_t>(length);
      position_ += length;
      continue;
    }
    const uint8_t x = data[position_];
    if (x == a || x == b || x == c) break;
    if (cdata ? x == '\r' : is_white(x)) break;
    if (!(cdata && (x == '\t' || x == '\n'))) return false;
    run_.push_back(static_cast<char>(x));
    consume(1);
  }
  return AppendStrictUtf8(run_.data(), run_.size(), &text_);
}

int xml_tokenizer::lex_content() {
  for (;;) {
    const int c = peek(0);
    if (c < 0) {
      state_ = kDone;
      return kEnd;  // a pending blank is dropped
    }
    if (is_white(c)) {
      consume(1);
      if (blank_ == kNone) blank_ = kPending;
      continue;
    }
    if (c < 0x20) return error();
    if (c == '&') {
      if (!read_reference()) return error();
      return deliver_text();
    }
    if (c != '<') {
      if (!read_run(kContentRun)) return error();
      return deliver_text();
    }
    if (matches("<!--")) {
      consume(4);
      if (!skip_until("-->")) return error();
      continue;
    }
    if (matches("<?")) {
      consume(2);
      if (!skip_until("?>")) return error();
      continue;
    }
    const bool cdata = matches("<![CDATA[");
    if (cdata || is_name_start(peek(1))) {
      if (blank_ == kPending) {
        blank_ = kNone;
        text_.assign(1, u' ');
        return kText;
      }
      if (cdata) {
        consume(9);
        state_ = kCdata;
        return kMoved;
      }
      consume(1);
      read_name();
      state_ = kTag;
      in_start_tag_ = true;
      return kStartTag;
    }
    if (peek(1) == '/') {
      consume(2);
      blank_ = kNone;
      if (!read_name()) return error();
      state_ = kTag;
      in_start_tag_ = false;
      return kCloseTag;
    }
    return error();
  }
}

int xml_tokenizer::lex_tag() {
  while (is_white(peek(0))) consume(1);
  const int c = peek(0);
  if (c == '>') {
    consume(1);
    state_ = kContent;
    blank_ = in_start_tag_ ? kSuppressed : kNone;
    return kTagEnd;
  }
  if (c == '/' && peek(1) == '>') {
    consume(2);
    state_ = kContent;
    blank_ = kNone;
    return kEmptyTagEnd;
  }
  if (c == '=') {
    consume(1);
    while (is_white(peek(0))) consume(1);
    const int q = peek(0);
    if (q != '"' && q != '\'') return error();
    consume(1);
    quote_ = static_cast<char>(q);
    state_ = kValue;
    blank_ = kSuppressed;
    return kEquals;
  }
  if (read_name()) return kAttributeName;
  return error();
}

int xml_tokenizer::lex_value() {
  for (;;) {
    const int c = peek(0);
    if (c < 0) return error();
    if (c == quote_) {
      consume(1);
      blank_ = kNone;  // a pending blank is dropped
      state_ = kTag;
      return kMoved;
    }
    if (is_white(c)) {
      consume(1);
      if (blank_ == kNone) blank_ = kPending;
      continue;
    }
    if (c < 0x20 || c == '<') return error();
    if (c == '&') {
      if (!read_reference()) return error();
      return deliver_text();
    }
    if (!read_run(kValueRun)) return error();
    return deliver_text();
  }
}

int xml_tokenizer::lex_cdata() {
  for (;;) {
    const int c = peek(0);
    if (c < 0) return error();
    if (c == '\r') {
      consume(1);
      continue;
    }
    if (c == ']') {
      if (matches("]]>")) {
        consume(3);
        state_ = kContent;
        blank_ = kNone;
        return kMoved;
      }
      consume(1);
      text_.assign(1, u']');
      return kText;
    }
    if (!read_run(kCdataRun)) return error();
    return kText;
  }
}
