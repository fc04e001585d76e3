// A pull reader over the elements of an XML packet in memory: it reads an element's start tag and
// its first text when the element is entered, and nothing of a later element before the caller
// asks for it, so no element tree is built. It accepts exactly what the tree reader accepts (text
// packets only), but finds a fault only when reading reaches it; Finish reads the rest.
#ifndef VELRUN_SERIALIZATION_XML_PACKET_STREAM_H_
#define VELRUN_SERIALIZATION_XML_PACKET_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "serialization/xml_tokenizer.h"

namespace Serialization {

class XMLPacketStream {
 public:
  // One entered element.
  struct Frame {
    std::string name;
    // The text before the first child: in `plain` (the packet's bytes) when it is one run of plain
    // ASCII, else in `text`.
    std::string_view plain;
    bool is_plain = false;
    Common::WString text;
    Common::WString version;  // the "version" attribute's value
    bool has_version = false;
    size_t ordinal = 0;   // its index among its parent's children
    size_t children = 0;  // children of it entered so far
    bool ended = false;   // its end has been read
  };

  // `data` must outlive the reader. A packet of more than `max_elements` elements is refused where
  // reading meets the first one too many, as the tree reader bounded alike refuses it.
  XMLPacketStream(const uint8_t* data, size_t size, size_t max_elements = SIZE_MAX);
  XMLPacketStream(const XMLPacketStream&) = delete;
  XMLPacketStream& operator=(const XMLPacketStream&) = delete;

  // Enters the root. False when the input is binary, or does not begin with a well-formed root tag
  // (failed() tells them apart).
  bool Start();
  // The name of the top element's next child, or null when it has no more (or at a fault).
  const std::string* NextChild();
  // Enters the child NextChild named; false at a fault.
  bool Enter();
  // Reads the rest of the top element and leaves it; false at a fault. The frame stays readable
  // until the next Enter.
  bool Leave();
  // Reads what is left of the packet, leaving every element; false when it is not well-formed.
  bool Finish();

  bool failed() const { return failed_; }
  // The fault was an element past the bound.
  bool too_many_elements() const { return elements_ > max_elements_; }
  bool binary() const { return binary_; }
  size_t depth() const { return depth_; }
  const Frame& frame(size_t index) const { return frames_[index]; }
  Frame& top() { return frames_[depth_ - 1]; }
  // The text of `frame`, widened when it is held plain.
  static const Common::WString& WideText(Frame& frame);

 private:
  enum TagEnd { kTagFault, kOpen, kEmpty };
  // Reads a start tag's attributes up to its end (the version kept in `frame` when given).
  TagEnd ReadTag(Frame* frame);
  // Pushes a frame for the element whose start tag was just read and reads its tag and first text.
  bool Push(size_t ordinal);
  // Reads the rest of the top element up to its end.
  bool SkipToEnd();
  // The top element's end tag was read: the next token is its parent's (after the root: the end).
  bool Ended();
  bool Fail() {
    failed_ = true;
    return false;
  }
  // Counts an element whose start tag was just read; false past the bound.
  bool Count() { return ++elements_ <= max_elements_; }

  xml_tokenizer tokenizer_;
  int token_ = xml_tokenizer::kError;  // the next token not yet taken
  std::vector<Frame> frames_;          // [0, depth_) are entered; the rest are kept for reuse
  size_t depth_ = 0;
  std::vector<std::string> attributes_;  // the names of the tag being read
  std::vector<std::string> skipped_;     // the open elements being skipped
  size_t elements_ = 0;
  size_t max_elements_;
  bool failed_ = false;
  bool binary_ = false;
};

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_XML_PACKET_STREAM_H_
