// XML packets: the serializer and deserializer of typed entries over the packet text.
//
// A packet is UTF-8 with a byte-order mark under the root "XML_SERIALIZER" (no attributes). Each
// entry is one element named after it, with a "version" attribute when its version is not 0, and
// holds either its value text or nested entries; an entry with traits ends with a "traits"
// element. Blanks, controls and line feeds are escaped so that the reader's white-space rules
// give every text back unchanged.
#ifndef VELRUN_SERIALIZATION_XML_PACKET_H_
#define VELRUN_SERIALIZATION_XML_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serialization/serializer.h"
#include "serialization/xml_reader.h"

namespace Serialization {

class XMLPacketStream;

// The most elements one packet may hold, its root counted: the setting VELRUN_MAX_XML_ELEMENTS
// (decimal), 4,194,304 by default. It bounds what reading one packet may build (an element of the
// tree takes some 250 bytes, 60 times the 4 bytes of "<a/>"); honest packets stay far below it (a
// unit takes three elements, so a reply of 100,000 objects about 400,000). A packet over the bound
// reads as one that does not parse, its error caused by 0x3B0001 naming the bound.
constexpr char kMaxXmlElementsSetting[] = "VELRUN_MAX_XML_ELEMENTS";
constexpr size_t kDefaultMaxXmlElements = size_t{1} << 22;

// Process-wide; the setting is read on first use.
size_t GetMaxXmlElements();
// Overrides the setting; 0 goes back to it.
void SetMaxXmlElements(size_t count);

// The escaped element text of a narrow (Latin-1) or wide (UTF-16) value, in UTF-8.
std::string EscapeText(const std::string& text);
std::string EscapeText(const Common::WString& text);

class XMLPacketSerializer : public Serializer {
 public:
  // `mode` is kept for the callers; a non-zero `category` writes only entries of that category (and
  // those of none). The finished text begins with `front` zero bytes that belong to the caller (a
  // message header written in front of the packet, so that the packet need not be copied behind it).
  static std::unique_ptr<XMLPacketSerializer> Create(uint32_t mode, uint32_t category, size_t front = 0);

  uint32_t mode() const { return mode_; }
  // Room for `more` bytes of text beyond what is written, for a writer that knows roughly how much
  // it will add: the text then grows once instead of doubling its way there.
  void Reserve(size_t more) { output_.reserve(output_.size() + more); }

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  Serializer& WriteBlob(const EntryInfo& entry, const std::vector<uint8_t>& value) override;
  Serializer& WriteUInt16(const EntryInfo& entry, uint16_t value) override;
  Serializer& WriteInt16(const EntryInfo& entry, int16_t value) override;
  Serializer& WriteString(const EntryInfo& entry, const std::string& value) override;
  Serializer& WriteInt64(const EntryInfo& entry, int64_t value) override;
  Serializer& WriteInt32(const EntryInfo& entry, int32_t value) override;
  Serializer& WriteUInt64(const EntryInfo& entry, uint64_t value) override;
  Serializer& WriteDouble(const EntryInfo& entry, double value) override;
  Serializer& WriteUInt32(const EntryInfo& entry, uint32_t value) override;
  Serializer& WriteWString(const EntryInfo& entry, const Common::WString& value) override;
  Serializer& WriteError(const EntryInfo& entry, const Common::Error& value) override;
  Serializer& WriteGuid(const EntryInfo& entry, const Common::Guid& value) override;
  Serializer& WriteByte(const EntryInfo& entry, uint8_t value) override;
  Serializer& WriteBool(const EntryInfo& entry, bool value) override;
  void Finish(std::vector<uint8_t>& out) override;
  // As above, handing over the packet text without copying it.
  void Finish(std::string& out);
  void GetCurrentEntry(EntryInfo& out) const override;
  void BeginEntry(const EntryInfo& entry) override;
  void EndEntry(const EntryInfo& entry) override;
  void SetVersion(uint64_t version) override { version_ = version; }
  uint64_t GetVersion() const override { return version_; }

 private:
  XMLPacketSerializer(uint32_t mode, uint32_t category, size_t front);
  bool filtered(const EntryInfo& entry) const {
    return category_ != 0 && entry.category != 0 && entry.category != category_;
  }
  Serializer& WriteValue(const EntryInfo& entry, const std::string& text);
  void WriteTraits(const TraitList& traits);

  Common::DynamicCasterImpl caster_;
  std::string output_;
  std::vector<std::string> open_;
  uint32_t mode_;
  uint32_t category_;
  uint64_t version_ = 0;
  bool skip_ = false;
};

class XMLPacketDeserializer : public Deserializer {
 public:
  // Parses the bytes at once (they need not outlive the call). A packet that does not parse gives
  // a deserializer whose every typed read raises 0x9C0004.
  static std::unique_ptr<XMLPacketDeserializer> Create(const uint8_t* data, size_t size, uint64_t version);
  // The same reads over the same packets, but the packet is read as the reads go, without building
  // its element tree (a read that looks back or ahead for an entry builds it then): `data` must
  // outlive the deserializer. A fault in the packet is met when reading reaches it; the read that
  // meets it and every later one raise 0x9C0003, as they all do on a packet that does not parse.
  static std::unique_ptr<XMLPacketDeserializer> CreateStreaming(const uint8_t* data, size_t size,
                                                                uint64_t version);
  ~XMLPacketDeserializer() override;
  // Reads what is left of the packet; raises 0x9C0003 when the packet does not parse.
  void Finish();

  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  void ReadBlob(const EntryInfo& entry, std::vector<uint8_t>& out) override;
  uint16_t ReadUInt16(const EntryInfo& entry) override;
  int16_t ReadInt16(const EntryInfo& entry) override;
  void ReadString(const EntryInfo& entry, std::string& out) override;
  int64_t ReadInt64(const EntryInfo& entry) override;
  int32_t ReadInt32(const EntryInfo& entry) override;
  uint64_t ReadUInt64(const EntryInfo& entry) override;
  double ReadDouble(const EntryInfo& entry) override;
  uint32_t ReadUInt32(const EntryInfo& entry) override;
  void ReadWString(const EntryInfo& entry, Common::WString& out) override;
  Common::Error ReadError(const EntryInfo& entry) override;
  Common::Guid ReadGuid(const EntryInfo& entry) override;
  uint8_t ReadByte(const EntryInfo& entry) override;
  bool ReadBool(const EntryInfo& entry) override;
  void PeekNextEntry(EntryInfo& out) override;
  void BeginEntry(const EntryInfo& entry) override;
  void EndEntry(const EntryInfo& entry) override;
  uint64_t GetVersion() const override;

 private:
  struct Cursor {
    const xml_element* element;
    size_t next;
  };

  XMLPacketDeserializer(const uint8_t* data, size_t size, uint64_t version, bool streaming);
  // Leaves the streaming reading for the element tree, at the same place.
  void BuildTree();
  // Drops the reading after a fault in the packet and raises 0x9C0003.
  [[noreturn]] void StreamFault(Common::LineTag tag);
  // Raises `code`, caused by the bound when the packet went past it.
  [[noreturn]] void Raise(Common::LineTag tag, uint32_t code) const;
  // Notes a refusal for the element bound, once the stream or the tree met it.
  void NoteBound(bool too_many);
  // The text of the entry's element (entered and left around the read); the document, the stream
  // or the deserializer holds it until the next read.
  const Common::WString& ReadText(const EntryInfo& entry);
  // The same, or null with `*plain` set when the stream holds the text as plain ASCII bytes.
  const Common::WString* ReadTextOrPlain(const EntryInfo& entry, std::string_view* plain);
  uint64_t ReadUnsigned(const EntryInfo& entry);
  int64_t ReadSigned(const EntryInfo& entry);
  // The bytes of a base64 element, held until the next read.
  std::vector<uint8_t>& ReadBase64(const EntryInfo& entry);

  Common::DynamicCasterImpl caster_;
  const uint8_t* data_;
  size_t size_;
  std::unique_ptr<XMLPacketStream> stream_;  // while reading as a stream
  xml_document document_;
  const xml_element* current_ = nullptr;
  std::vector<Cursor> cursors_;
  std::vector<uint64_t> versions_;
  Common::WString wide_;  // a plain text widened
  std::vector<uint8_t> bytes_;  // a base64 text decoded
  bool too_many_elements_ = false;
};

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_XML_PACKET_H_
