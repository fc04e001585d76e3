#include "serialization/xml_packet_stream.h"

namespace Serialization {

using Token = xml_tokenizer::Token;

XMLPacketStream::XMLPacketStream(const uint8_t* data, size_t size, size_t max_elements)
    : tokenizer_(data, size), max_elements_(max_elements) {}

bool XMLPacketStream::Start() {
  token_ = tokenizer_.Next();
  if (token_ == Token::kBinary) {
    binary_ = true;
    return false;
  }
  if (token_ != Token::kStartTag) return Fail();
  return Push(0);
}

XMLPacketStream::TagEnd XMLPacketStream::ReadTag(Frame* frame) {
  size_t count = 0;
  int token = tokenizer_.Next();
  while (token == Token::kAttributeName) {
    const std::string& name = tokenizer_.name();
    for (size_t i = 0; i < count; ++i)
      if (attributes_[i] == name) return kTagFault;
    if (attributes_.size() == count) attributes_.emplace_back();
    attributes_[count++] = name;
    Common::WString* value = frame != nullptr && name == "version" ? &frame->version : nullptr;
    if (tokenizer_.Next() != Token::kEquals) return kTagFault;
    if (value != nullptr) {
      value->clear();
      frame->has_version = true;
    }
    while ((token = tokenizer_.Next()) == Token::kText)
      if (value != nullptr) tokenizer_.append_text_to(value);
  }
  if (token == Token::kEmptyTagEnd) return kEmpty;
  if (token == Token::kTagEnd) return kOpen;
  return kTagFault;
}

bool XMLPacketStream::Push(size_t ordinal) {
  if (!Count()) return Fail();
  if (frames_.size() == depth_) frames_.emplace_back();
  Frame& frame = frames_[depth_++];
  frame.name = tokenizer_.name();
  frame.plain = std::string_view();
  frame.is_plain = false;
  frame.text.clear();
  frame.version.clear();
  frame.has_version = false;
  frame.ordinal = ordinal;
  frame.children = 0;
  frame.ended = false;
  const TagEnd end = ReadTag(&frame);
  if (end == kTagFault) return Fail();
  if (end == kEmpty) return Ended();
  // Most texts (numbers, base64) are one plain run, kept as they are.
  frame.is_plain = tokenizer_.take_plain_text(&frame.plain);
  while ((token_ = tokenizer_.Next()) == Token::kText) {
    WideText(frame);
    tokenizer_.append_text_to(&frame.text);
  }
  return true;
}

const Common::WString& XMLPacketStream::WideText(Frame& frame) {
  if (frame.is_plain) {
    frame.text.assign(frame.plain.begin(), frame.plain.end());
    frame.is_plain = false;
  }
  return frame.text;
}

bool XMLPacketStream::Ended() {
  top().ended = true;
  token_ = tokenizer_.Next();
  // Nothing may follow the root.
  if (depth_ == 1 && token_ != Token::kEnd) return Fail();
  return true;
}

const std::string* XMLPacketStream::NextChild() {
  if (failed_ || depth_ == 0 || top().ended) return nullptr;
  // Text after a child is not read by anyone.
  while (token_ == Token::kText) token_ = tokenizer_.Next();
  if (token_ == Token::kStartTag) return &tokenizer_.name();
  if (token_ != Token::kCloseTag || tokenizer_.name() != top().name || tokenizer_.Next() != Token::kTagEnd) {
    Fail();
    return nullptr;
  }
  Ended();
  return nullptr;
}

bool XMLPacketStream::Enter() {
  if (failed_ || depth_ == 0 || top().ended || token_ != Token::kStartTag) return Fail();
  return Push(top().children++);
}

bool XMLPacketStream::SkipToEnd() {
  size_t open = 0;  // skipped elements not yet ended
  for (;;) {
    if (token_ == Token::kText) {
      token_ = tokenizer_.Next();
    } else if (token_ == Token::kStartTag) {
      if (!Count()) return Fail();
      if (skipped_.size() == open) skipped_.emplace_back();
      skipped_[open] = tokenizer_.name();
      const TagEnd end = ReadTag(nullptr);
      if (end == kTagFault) return Fail();
      if (end == kOpen) ++open;
      token_ = tokenizer_.Next();
    } else if (token_ == Token::kCloseTag) {
      const std::string& expected = open == 0 ? top().name : skipped_[open - 1];
      if (tokenizer_.name() != expected || tokenizer_.Next() != Token::kTagEnd) return Fail();
      if (open == 0) return Ended();
      --open;
      token_ = tokenizer_.Next();
    } else {
      return Fail();
    }
  }
}

bool XMLPacketStream::Leave() {
  if (failed_ || depth_ == 0) return false;
  if (!top().ended && !SkipToEnd()) return false;
  --depth_;
  return true;
}

bool XMLPacketStream::Finish() {
  while (depth_ > 0)
    if (!Leave()) return false;
  return !failed_;
}

}  // namespace Serialization
