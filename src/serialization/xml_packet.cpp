#include "serialization/xml_packet.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/trace.h"
#include "common/text.h"
#include "common/wait_setting.h"
#include "serialization/xml_packet_stream.h"

namespace Serialization {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("serialization/xml_packet.cpp");

constexpr char kRoot[] = "XML_SERIALIZER";
constexpr char kTraits[] = "traits";
// The text of 0x9C0004 is the code's own name, not a catalogue entry.
constexpr char kNoDataText[] = "SERIALIZER_ERROR_NO_DATA";

constexpr uint32_t kXmlParseError = 0x3B0001;
constexpr uint32_t kErrorNotEnoughQuota = 1816;  // ERROR_NOT_ENOUGH_QUOTA

// 0 until the setting was read.
std::atomic<size_t> g_max_xml_elements{0};

size_t MaxXmlElementsSetting() {
  return static_cast<size_t>(Common::ReadCountSetting(kMaxXmlElementsSetting, kDefaultMaxXmlElements, SIZE_MAX));
}

Common::Error Error(Common::LineTag tag, uint32_t code) {
  if (code == kErrorNoData) return Common::Error::CreateWithAnsiText(tag, code, kNoDataText);
  const Common::Msg::Id text =
      code == kErrorNoMetaInfo ? Common::Msg::SerializerNoMetaInfo : Common::Msg::SerializerMetaInfoInconsistent;
  return Common::Error::CreateWithText(tag, code, Common::MessageCatalogue::Wide(text));
}

// 0x3B0001 for a packet of more elements than the bound, caused by ERROR_NOT_ENOUGH_QUOTA.
Common::Error BoundError(Common::LineTag tag) {
  char text[200];
  std::snprintf(text, sizeof text, "The XML packet holds more than %zu elements, the bound %s: it is not read.",
                GetMaxXmlElements(), kMaxXmlElementsSetting);
  Common::Error error = Common::Error::CreateWithAnsiText(tag, kXmlParseError, text);
  return error.AddWin32CauseAt(tag, kErrorNotEnoughQuota);
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Characters that plain text cannot carry: controls other than tab and line feed, surrogates,
// U+FFFE and U+FFFF.
bool Unprintable(uint32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || IsSurrogate(c) || c == 0xFFFE || c == 0xFFFF;
}

// The code point at `text[i]` and the units it takes: bytes are Latin-1; UTF-16 pairs a high and a
// low surrogate, and a lone surrogate stands for itself.
uint32_t PointAt(const char* text, size_t, size_t i, size_t* units) {
  *units = 1;
  return static_cast<unsigned char>(text[i]);
}

uint32_t PointAt(const Common::WChar* text, size_t size, size_t i, size_t* units) {
  const uint32_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  *units = 1;
  return c;
}

uint32_t UnitAt(const char* text, size_t i) { return static_cast<unsigned char>(text[i]); }
uint32_t UnitAt(const Common::WChar* text, size_t i) { return text[i]; }

// Eight bytes at a time: whether any byte of `x` is below `n` (n <= 128) or equals `c`.
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;
uint64_t Load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
bool AnyBelow(uint64_t x, uint8_t n) { return ((x - kOnes * n) & ~x & kHighs) != 0; }
bool AnyEqual(uint64_t x, char c) { return AnyBelow(x ^ (kOnes * static_cast<uint8_t>(c)), 1); }

// The three scanners below skip whole blocks of bytes that need no look one by one, sixteen at a
// time where SSE2 is there, then eight; each returns the start of the first block that does (for
// wide text the index it was given).

// Plain ASCII: no byte below '!', non-ASCII, '<' or '&'.
size_t SkipPlain(const char* text, size_t i, size_t size) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8('!'), less = _mm_set1_epi8('<'), ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // Signed: bytes from 0x80 count as negative, below '!' like the controls.
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(x, limit),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, less), _mm_cmpeq_epi8(x, ampersand)));
    if (_mm_movemask_epi8(special) != 0) break;
  }
#endif
  for (; i + 8 <= size; i += 8) {
    const uint64_t x = Load8(text + i);
    if ((x & kHighs) != 0 || AnyBelow(x, '!') || AnyEqual(x, '<') || AnyEqual(x, '&')) break;
  }
  return i;
}
size_t SkipPlain(const Common::WChar*, size_t i, size_t) { return i; }

// Inside a CDATA section: ASCII without a line feed.
size_t SkipCdata(const char* text, size_t i, size_t size) {
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    if (_mm_movemask_epi8(_mm_or_si128(x, _mm_cmpeq_epi8(x, line_feed))) != 0) break;
  }
#endif
  for (; i + 8 <= size; i += 8) {
    const uint64_t x = Load8(text + i);
    if ((x & kHighs) != 0 || AnyEqual(x, '\n')) break;
  }
  return i;
}
size_t SkipCdata(const Common::WChar*, size_t i, size_t) { return i; }

// For the CDATA decision: no control and no ']'.
size_t SkipNeutral(const char* text, size_t i, size_t size) {
#if defined(__SSE2__)
  const __m128i last_control = _mm_set1_epi8(0x1F), bracket = _mm_set1_epi8(']');
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // Unsigned x <= 0x1F exactly when min(x, 0x1F) == x.
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x), _mm_cmpeq_epi8(x, bracket));
    if (_mm_movemask_epi8(special) != 0) break;
  }
#endif
  for (; i + 8 <= size; i += 8) {
    const uint64_t x = Load8(text + i);
    if (AnyBelow(x, ' ') || AnyEqual(x, ']')) break;
  }
  return i;
}
size_t SkipNeutral(const Common::WChar*, size_t i, size_t) { return i; }

// Appends the ASCII units [from, to) of `text`.
void AppendAscii(const char* text, size_t from, size_t to, std::string* out) { out->append(text + from, to - from); }

void AppendAscii(const Common::WChar* text, size_t from, size_t to, std::string* out) {
  const size_t at = out->size();
  out->resize(at + (to - from));
  char* target = &(*out)[at];
  for (size_t i = from; i < to; ++i) *target++ = static_cast<char>(text[i]);
}

// Whether the value goes into a CDATA section: it holds a line feed, and nothing that a section
// cannot carry (an unprintable character or "]]>").
template <typename Unit>
bool WantsCdata(const Unit* text, size_t size) {
  bool has_line_feed = false;
  for (size_t i = SkipNeutral(text, 0, size), units = 1; i < size; i = SkipNeutral(text, i + units, size)) {
    const uint32_t c = PointAt(text, size, i, &units);
    if (c == '\n') has_line_feed = true;
    if (Unprintable(c)) return false;
    if (c == ']' && i + 2 < size && text[i + 1] == ']' && text[i + 2] == '>') return false;
  }
  return has_line_feed;
}

// Whether every unit is plain ASCII (as SkipPlain takes it): such text has no line feed, so it is
// written as it is.
bool AllPlain(const char* text, size_t size) {
  for (size_t i = SkipPlain(text, 0, size); i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= ' ' || c >= 0x80 || c == '<' || c == '&') return false;
  }
  return true;
}
bool AllPlain(const Common::WChar*, size_t) { return false; }

// Appends the element text of `text` to `out`. Runs of ASCII that need no escaping are copied in
// one piece; only the other characters are looked at one by one.
template <typename Unit>
void EscapeInto(const Unit* text, size_t size, std::string* out) {
  out->reserve(out->size() + size + size / 8 + 16);
  // The common case in one scan, without the CDATA decision's scan.
  if (AllPlain(text, size)) {
    AppendAscii(text, 0, size, out);
    return;
  }
  if (WantsCdata(text, size)) {
    *out += "<![CDATA[";
    size_t i = 0;
    while (i < size) {
      const size_t run = i;
      i = SkipCdata(text, i, size);
      while (i < size && UnitAt(text, i) < 0x80 && text[i] != '\n') ++i;
      AppendAscii(text, run, i, out);
      if (i == size) break;
      size_t units = 1;
      const uint32_t c = PointAt(text, size, i, &units);
      if (c == '\n') out->push_back('\r');
      AppendUtf8(c, out);
      i += units;
    }
    *out += "]]>";
    return;
  }
  // A blank at either end or after a plain blank would be lost to the reader's collapsing.
  bool plain_blank_before = false;
  size_t i = 0;
  while (i < size) {
    const size_t run = i;
    for (; i < size; ++i) {
      const size_t skipped = SkipPlain(text, i, size);
      if (skipped != i) {
        i = skipped;
        plain_blank_before = false;
        if (i == size) break;
      }
      const uint32_t c = UnitAt(text, i);
      if (c == ' ') {
        if (i == 0 || i + 1 == size || plain_blank_before) break;
        plain_blank_before = true;
      } else if (c > ' ' && c < 0x80 && c != '<' && c != '&') {
        plain_blank_before = false;
      } else {
        break;
      }
    }
    AppendAscii(text, run, i, out);
    if (i == size) break;
    size_t units = 1;
    const uint32_t c = PointAt(text, size, i, &units);
    plain_blank_before = false;
    if (c == ' ' || c < 0x20 || IsSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
      char reference[16];
      const int length = std::snprintf(reference, sizeof reference, "&#%u;", c);
      out->append(reference, static_cast<size_t>(length));
    } else if (c == '<') {
      *out += "&lt;";
    } else if (c == '&') {
      *out += "&amp;";
    } else {
      AppendUtf8(c, out);
    }
    i += units;
  }
}

// Attribute values of the trait element: names and types come from code, but a quote in one
// must not end the attribute.
std::string EscapeAttribute(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out.push_back(c);
  }
  return out;
}

bool IsSpace(Common::WChar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Base-10 reading as _strtoui64 does it: leading white space, an optional sign, digits up to the
// first other character; saturates on overflow; no digits read 0.
template <typename Text>
uint64_t ParseUnsigned(const Text& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = text[i] - '0';
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (overflow) return std::numeric_limits<uint64_t>::max();
  return negative ? 0 - value : value;
}

template <typename Text>
int64_t ParseSigned(const Text& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = text[i] - '0';
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

double ParseDouble(const Common::WString& text) {
  std::string narrow;
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  for (; i < text.size() && text[i] < 0x80; ++i) narrow.push_back(static_cast<char>(text[i]));
  double value = 0;
  const auto result = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  return result.ec == std::errc() ? value : 0.0;
}

// "%g", independent of the C locale.
std::string GeneralText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace

size_t GetMaxXmlElements() {
  size_t value = g_max_xml_elements.load();
  if (value == 0) {
    value = MaxXmlElementsSetting();
    g_max_xml_elements.store(value);
  }
  return value;
}

void SetMaxXmlElements(size_t count) { g_max_xml_elements.store(count == 0 ? MaxXmlElementsSetting() : count); }

std::string EscapeText(const std::string& text) {
  std::string out;
  EscapeInto(text.data(), text.size(), &out);
  return out;
}

std::string EscapeText(const Common::WString& text) {
  std::string out;
  EscapeInto(text.data(), text.size(), &out);
  return out;
}

// ---- XMLPacketSerializer ----

std::unique_ptr<XMLPacketSerializer> XMLPacketSerializer::Create(uint32_t mode, uint32_t category, size_t front) {
  return std::unique_ptr<XMLPacketSerializer>(new XMLPacketSerializer(mode, category, front));
}

XMLPacketSerializer::XMLPacketSerializer(uint32_t mode, uint32_t category, size_t front)
    : mode_(mode), category_(category) {
  caster_.Register(Common::InterfaceName<Serializer>(), static_cast<Serializer*>(this));
  caster_.Register(Common::InterfaceName<XMLPacketSerializer>(), this);
  output_.assign(front, '\0');
  output_ += "\xEF\xBB\xBF<";
  output_ += kRoot;
  output_ += ">";
}

Serializer& XMLPacketSerializer::WriteValue(const EntryInfo& entry, const std::string& text) {
  if (filtered(entry)) return *this;
  BeginEntry(entry);
  output_ += text;
  EndEntry(entry);
  return *this;
}

Serializer& XMLPacketSerializer::WriteBlob(const EntryInfo& entry, const std::vector<uint8_t>& value) {
  if (filtered(entry)) return *this;
  BeginEntry(entry);
  // Encoded in place at the end of the text.
  const size_t at = output_.size();
  output_.resize(at + (value.size() + 2) / 3 * 4);
  Common::Base64Encode(&output_[0] + at, value.data(), value.data() + value.size());
  EndEntry(entry);
  return *this;
}
Serializer& XMLPacketSerializer::WriteUInt16(const EntryInfo& entry, uint16_t value) {
  return WriteValue(entry, Common::DecimalText(value));
}
Serializer& XMLPacketSerializer::WriteInt16(const EntryInfo& entry, int16_t value) {
  return WriteValue(entry, Common::SignedDecimalText(value));
}
Serializer& XMLPacketSerializer::WriteString(const EntryInfo& entry, const std::string& value) {
  if (filtered(entry)) return *this;
  BeginEntry(entry);
  EscapeInto(value.data(), value.size(), &output_);
  EndEntry(entry);
  return *this;
}
Serializer& XMLPacketSerializer::WriteInt64(const EntryInfo& entry, int64_t value) {
  return WriteValue(entry, Common::SignedDecimalText(value));
}
Serializer& XMLPacketSerializer::WriteInt32(const EntryInfo& entry, int32_t value) {
  return WriteValue(entry, Common::SignedDecimalText(value));
}
Serializer& XMLPacketSerializer::WriteUInt64(const EntryInfo& entry, uint64_t value) {
  return WriteValue(entry, Common::DecimalText(value));
}
Serializer& XMLPacketSerializer::WriteDouble(const EntryInfo& entry, double value) {
  return WriteValue(entry, GeneralText(value));
}
Serializer& XMLPacketSerializer::WriteUInt32(const EntryInfo& entry, uint32_t value) {
  return WriteValue(entry, Common::DecimalText(value));
}
Serializer& XMLPacketSerializer::WriteWString(const EntryInfo& entry, const Common::WString& value) {
  if (filtered(entry)) return *this;
  BeginEntry(entry);
  EscapeInto(value.data(), value.size(), &output_);
  EndEntry(entry);
  return *this;
}
Serializer& XMLPacketSerializer::WriteError(const EntryInfo& entry, const Common::Error& value) {
  return WriteBlob(entry, Common::Error::Serialize(value));
}
Serializer& XMLPacketSerializer::WriteGuid(const EntryInfo& entry, const Common::Guid& value) {
  return WriteValue(entry, Common::Guid::ToString(value));
}
Serializer& XMLPacketSerializer::WriteByte(const EntryInfo& entry, uint8_t value) {
  return WriteValue(entry, Common::DecimalText(value));
}
Serializer& XMLPacketSerializer::WriteBool(const EntryInfo& entry, bool value) {
  return WriteValue(entry, value ? "1" : "0");
}

void XMLPacketSerializer::Finish(std::vector<uint8_t>& out) {
  std::string text;
  Finish(text);
  out.assign(text.begin(), text.end());
}

void XMLPacketSerializer::Finish(std::string& out) {
  output_ += "</";
  output_ += kRoot;
  output_ += ">";
  out = std::move(output_);
  output_.clear();
}

void XMLPacketSerializer::GetCurrentEntry(EntryInfo& out) const {
  out = EntryInfo(open_.empty() ? std::string() : open_.back());
}

void XMLPacketSerializer::BeginEntry(const EntryInfo& entry) {
  if (entry.name.empty()) return;
  if (filtered(entry)) {
    skip_ = true;
    return;
  }
  open_.push_back(entry.name);
  output_ += "<";
  output_ += entry.name;
  if (entry.version != 0) {
    const bool by_category = category_ != 0 && entry.category != 0;
    output_ += " version=\"";
    output_ += Common::DecimalText(by_category ? entry.category_version : entry.version);
    output_ += "\"";
  }
  output_ += ">";
}

void XMLPacketSerializer::WriteTraits(const TraitList& traits) {
  if (traits == nullptr) return;
  for (const MetaInfoTrait& trait : *traits) {
    output_ += "<trait  name=\"";
    output_ += EscapeAttribute(trait.name);
    output_ += "\" type=\"";
    output_ += EscapeAttribute(trait.type);
    output_ += "\">";
    output_ += EscapeText(trait.value);
    output_ += "</trait>";
  }
}

void XMLPacketSerializer::EndEntry(const EntryInfo& entry) {
  if (entry.name.empty()) return;
  if (skip_) {
    skip_ = false;
    return;
  }
  if (entry.has_traits()) {
    const EntryInfo traits(kTraits);
    BeginEntry(traits);
    WriteTraits(entry.traits_one);
    WriteTraits(entry.traits_two);
    EndEntry(traits);
  }
  output_ += "</";
  output_ += entry.name;
  output_ += ">";
  if (!open_.empty()) open_.pop_back();
}

// ---- XMLPacketDeserializer ----

std::unique_ptr<XMLPacketDeserializer> XMLPacketDeserializer::Create(const uint8_t* data, size_t size,
                                                                     uint64_t version) {
  return std::unique_ptr<XMLPacketDeserializer>(new XMLPacketDeserializer(data, size, version, false));
}

std::unique_ptr<XMLPacketDeserializer> XMLPacketDeserializer::CreateStreaming(const uint8_t* data, size_t size,
                                                                              uint64_t version) {
  return std::unique_ptr<XMLPacketDeserializer>(new XMLPacketDeserializer(data, size, version, true));
}

XMLPacketDeserializer::XMLPacketDeserializer(const uint8_t* data, size_t size, uint64_t version, bool streaming)
    : data_(data), size_(size) {
  caster_.Register(Common::InterfaceName<Deserializer>(), static_cast<Deserializer*>(this));
  caster_.Register(Common::InterfaceName<XMLPacketDeserializer>(), this);
  const size_t max_elements = GetMaxXmlElements();
  document_.set_max_elements(max_elements);
  if (streaming) {
    stream_ = std::make_unique<XMLPacketStream>(data, size, max_elements);
    if (stream_->Start()) {
      versions_.push_back(version);
      return;
    }
    NoteBound(stream_->too_many_elements());
    const bool binary = stream_->binary();
    stream_.reset();
    if (!binary) return;  // binary packets are read into the tree
  }
  uint32_t line = 0, column = 0;
  const bool loaded = document_.Load(data, size, &line, &column);
  NoteBound(document_.too_many_elements());
  if (!loaded || document_.root() == nullptr) return;
  current_ = document_.root();
  cursors_.push_back({current_, 0});
  versions_.push_back(version);
}

XMLPacketDeserializer::~XMLPacketDeserializer() = default;

void XMLPacketDeserializer::Raise(Common::LineTag tag, uint32_t code) const {
  Common::Error error = Error(tag, code);
  if (too_many_elements_) error.SetCause(BoundError(VELRUN_TAG(25)));
  throw error;
}

void XMLPacketDeserializer::NoteBound(bool too_many) {
  if (!too_many || too_many_elements_) return;
  too_many_elements_ = true;
  Common::TraceError(3, BoundError(VELRUN_TAG(24)));
}

void XMLPacketDeserializer::BuildTree() {
  const std::unique_ptr<XMLPacketStream> stream = std::move(stream_);
  uint32_t line = 0, column = 0;
  const bool loaded = document_.Load(data_, size_, &line, &column);
  NoteBound(document_.too_many_elements());
  if (loaded && document_.root() != nullptr) {
    const xml_element* element = document_.root();
    cursors_.push_back({element, stream->frame(0).children});
    for (size_t i = 1; i < stream->depth() && element != nullptr; ++i) {
      const XMLPacketStream::Frame& frame = stream->frame(i);
      element = frame.ordinal < element->children.size() ? element->children[frame.ordinal].get() : nullptr;
      if (element != nullptr) cursors_.push_back({element, frame.children});
    }
    current_ = element;
  }
  // Both read the same packet, so the tree has every element entered; if not, nothing is read.
  if (current_ == nullptr) {
    document_.set_root(nullptr);
    cursors_.clear();
    versions_.clear();
  }
}

void XMLPacketDeserializer::StreamFault(Common::LineTag tag) {
  NoteBound(stream_->too_many_elements());
  stream_.reset();
  versions_.clear();
  Raise(tag, kErrorNoMetaInfo);
}

void XMLPacketDeserializer::Finish() {
  if (stream_ == nullptr) {
    if (document_.root() == nullptr) Raise(VELRUN_TAG(21), kErrorNoMetaInfo);
    return;
  }
  if (!stream_->Finish()) StreamFault(VELRUN_TAG(22));
}

void XMLPacketDeserializer::BeginEntry(const EntryInfo& entry) {
  if (entry.name.empty()) return;
  if (stream_ != nullptr) {
    if (stream_->depth() == 0) Raise(VELRUN_TAG(11), kErrorNoMetaInfo);
    const std::string* next = stream_->NextChild();
    if (stream_->failed()) StreamFault(VELRUN_TAG(12));
    if (next == nullptr) Raise(VELRUN_TAG(13), kErrorMetaInfoInconsistent);
    if (*next == entry.name) {
      if (!stream_->Enter()) StreamFault(VELRUN_TAG(14));
      const XMLPacketStream::Frame& frame = stream_->top();
      uint64_t version = frame.has_version ? ParseUnsigned(frame.version) : 0;
      if (version == 0) version = versions_.back();
      versions_.push_back(version);
      return;
    }
    if (entry.strict != 0) Raise(VELRUN_TAG(15), kErrorMetaInfoInconsistent);
    // The entry is looked for among all the children: the tree has them.
    BuildTree();
  }
  if (cursors_.empty()) Raise(VELRUN_TAG(1), kErrorNoMetaInfo);
  Cursor& top = cursors_.back();
  const auto& children = top.element->children;
  if (top.next >= children.size()) Raise(VELRUN_TAG(2), kErrorMetaInfoInconsistent);
  const xml_element* child = children[top.next].get();
  if (child->name != entry.name) {
    // A strict entry takes the next element only.
    if (entry.strict != 0) Raise(VELRUN_TAG(3), kErrorMetaInfoInconsistent);
    child = top.element->find_child(entry.name);
    // A missing entry uses up nothing: the fields after it stay readable.
    if (child == nullptr) Raise(VELRUN_TAG(4), kErrorMetaInfoInconsistent);
  }
  ++top.next;
  uint64_t version = 0;
  if (const Common::WString* attribute = child->attribute("version")) version = ParseUnsigned(*attribute);
  if (version == 0) version = versions_.empty() ? 0 : versions_.back();
  current_ = child;
  versions_.push_back(version);
  cursors_.push_back({child, 0});
}

void XMLPacketDeserializer::EndEntry(const EntryInfo& entry) {
  if (entry.name.empty()) return;
  if (stream_ != nullptr) {
    if (stream_->depth() == 0) Raise(VELRUN_TAG(16), kErrorNoMetaInfo);
    if (entry.name != stream_->top().name || entry.has_traits()) Raise(VELRUN_TAG(17), kErrorMetaInfoInconsistent);
    // Leaving the root.
    if (stream_->depth() < 2) Raise(VELRUN_TAG(18), kErrorMetaInfoInconsistent);
    if (!stream_->Leave()) StreamFault(VELRUN_TAG(19));
    versions_.pop_back();
    return;
  }
  if (current_ == nullptr) Raise(VELRUN_TAG(5), kErrorNoMetaInfo);
  if (entry.name != current_->name || entry.has_traits()) Raise(VELRUN_TAG(6), kErrorMetaInfoInconsistent);
  // Leaving the root, or more ends than begins.
  if (current_->parent == nullptr || cursors_.size() < 2 || versions_.size() < 2)
    Raise(VELRUN_TAG(7), kErrorMetaInfoInconsistent);
  current_ = current_->parent;
  cursors_.pop_back();
  versions_.pop_back();
}

uint64_t XMLPacketDeserializer::GetVersion() const {
  if (versions_.empty()) Raise(VELRUN_TAG(8), kErrorMetaInfoInconsistent);
  return versions_.back();
}

void XMLPacketDeserializer::PeekNextEntry(EntryInfo& out) {
  out = EntryInfo();
  if (stream_ != nullptr) {
    const std::string* next = stream_->NextChild();
    if (next != nullptr) {
      out.name = *next;
    } else if (stream_->failed()) {
      // The next read raises.
      NoteBound(stream_->too_many_elements());
      stream_.reset();
      versions_.clear();
    }
    return;
  }
  if (cursors_.empty()) return;
  const Cursor& top = cursors_.back();
  if (top.next < top.element->children.size()) out.name = top.element->children[top.next]->name;
}

const Common::WString* XMLPacketDeserializer::ReadTextOrPlain(const EntryInfo& entry, std::string_view* plain) {
  if (stream_ != nullptr) {
    if (stream_->depth() == 0) Raise(VELRUN_TAG(20), kErrorNoData);
    try {
      BeginEntry(entry);
      if (stream_ != nullptr) {
        // The stream keeps the element's frame until the next element is entered.
        const XMLPacketStream::Frame& frame = stream_->top();
        EndEntry(entry);
        if (!frame.is_plain) return &frame.text;
        *plain = frame.plain;
        return nullptr;
      }
    } catch (const Common::Error&) {
      // A fault in the packet reads as no data, as a packet that does not parse at all does.
      if (stream_ == nullptr && current_ == nullptr) Raise(VELRUN_TAG(23), kErrorNoData);
      throw;
    }
    // Reading went on in the tree.
    const Common::WString& text = current_->texts.front();
    EndEntry(entry);
    return &text;
  }
  if (current_ == nullptr) Raise(VELRUN_TAG(9), kErrorNoData);
  BeginEntry(entry);
  const Common::WString& text = current_->texts.front();
  EndEntry(entry);
  return &text;
}

const Common::WString& XMLPacketDeserializer::ReadText(const EntryInfo& entry) {
  std::string_view plain;
  if (const Common::WString* text = ReadTextOrPlain(entry, &plain)) return *text;
  wide_.assign(plain.begin(), plain.end());
  return wide_;
}

uint64_t XMLPacketDeserializer::ReadUnsigned(const EntryInfo& entry) {
  std::string_view plain;
  const Common::WString* text = ReadTextOrPlain(entry, &plain);
  return text != nullptr ? ParseUnsigned(*text) : ParseUnsigned(plain);
}

int64_t XMLPacketDeserializer::ReadSigned(const EntryInfo& entry) {
  std::string_view plain;
  const Common::WString* text = ReadTextOrPlain(entry, &plain);
  return text != nullptr ? ParseSigned(*text) : ParseSigned(plain);
}

std::vector<uint8_t>& XMLPacketDeserializer::ReadBase64(const EntryInfo& entry) {
  std::string_view plain;
  const Common::WString* text = ReadTextOrPlain(entry, &plain);
  const bool decoded = text != nullptr ? Base64Decode(*text, &bytes_) : Base64Decode(plain, &bytes_);
  if (!decoded) Raise(VELRUN_TAG(10), kErrorNoData);
  return bytes_;
}

void XMLPacketDeserializer::ReadBlob(const EntryInfo& entry, std::vector<uint8_t>& out) {
  // A failed read leaves `out` as it was; a caller reading blob after blob into one vector makes no
  // allocation once the two buffers have grown.
  out.swap(ReadBase64(entry));
}
uint16_t XMLPacketDeserializer::ReadUInt16(const EntryInfo& entry) {
  return static_cast<uint16_t>(ReadUnsigned(entry));
}
int16_t XMLPacketDeserializer::ReadInt16(const EntryInfo& entry) { return static_cast<int16_t>(ReadSigned(entry)); }
void XMLPacketDeserializer::ReadString(const EntryInfo& entry, std::string& out) {
  const Common::WString& text = ReadText(entry);
  out.assign(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
}
int64_t XMLPacketDeserializer::ReadInt64(const EntryInfo& entry) { return ReadSigned(entry); }
int32_t XMLPacketDeserializer::ReadInt32(const EntryInfo& entry) { return static_cast<int32_t>(ReadSigned(entry)); }
uint64_t XMLPacketDeserializer::ReadUInt64(const EntryInfo& entry) { return ReadUnsigned(entry); }
double XMLPacketDeserializer::ReadDouble(const EntryInfo& entry) { return ParseDouble(ReadText(entry)); }
uint32_t XMLPacketDeserializer::ReadUInt32(const EntryInfo& entry) {
  return static_cast<uint32_t>(ReadUnsigned(entry));
}
void XMLPacketDeserializer::ReadWString(const EntryInfo& entry, Common::WString& out) { out = ReadText(entry); }
Common::Error XMLPacketDeserializer::ReadError(const EntryInfo& entry) {
  const std::vector<uint8_t>& bytes = ReadBase64(entry);
  return Common::Error::Deserialize(bytes.data(), bytes.size());
}
Common::Guid XMLPacketDeserializer::ReadGuid(const EntryInfo& entry) {
  const std::string text = Common::ToUtf8(ReadText(entry));
  Common::Guid guid;
  Common::Guid::Parse(guid, text.c_str());
  return guid;
}
uint8_t XMLPacketDeserializer::ReadByte(const EntryInfo& entry) { return static_cast<uint8_t>(ReadUnsigned(entry)); }
bool XMLPacketDeserializer::ReadBool(const EntryInfo& entry) { return ReadUnsigned(entry) != 0; }

}  // namespace Serialization
