#include "serialization/xml_packet.h"

#include <gtest/gtest.h>

#include <limits>
#include <list>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

using Serialization::EntryInfo;
using Serialization::XMLPacketDeserializer;
using Serialization::XMLPacketSerializer;

constexpr char kBom[] = "\xEF\xBB\xBF";

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::unique_ptr<XMLPacketDeserializer> Reader(const std::string& packet, uint64_t version = 0) {
  return XMLPacketDeserializer::Create(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), version);
}

std::unique_ptr<XMLPacketDeserializer> StreamReader(const std::string& packet, uint64_t version = 0) {
  return XMLPacketDeserializer::CreateStreaming(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(),
                                                version);
}

// Reading tests run on the element tree (false) and on the stream (true). The fixture keeps the
// packets, which a stream reads as it goes.
class XmlPacketReading : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<XMLPacketDeserializer> Reader(const std::string& packet, uint64_t version = 0) {
    packets_.push_back(packet);
    return GetParam() ? StreamReader(packets_.back(), version) : ::Reader(packets_.back(), version);
  }

 private:
  std::list<std::string> packets_;
};

std::string Packet(const std::string& body) { return std::string(kBom) + "<XML_SERIALIZER>" + body + "</XML_SERIALIZER>"; }

std::string Nested(const std::string& name, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<" + name + ">";
  for (int i = 0; i < depth; ++i) text += "</" + name + ">";
  return text;
}

template <typename F>
uint32_t CodeOf(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e.GetCode();
  }
  return 0;
}

TEST_P(XmlPacketReading, EmptyPacketAndEveryTypeReadBack) {
  std::vector<uint8_t> out{1, 2, 3};
  XMLPacketSerializer::Create(2, 0)->Finish(out);
  EXPECT_EQ(Text(out), Packet(""));

  auto writer = XMLPacketSerializer::Create(3, 0);
  Common::Guid guid;
  ASSERT_TRUE(Common::Guid::Parse(guid, "0123ABCD-4567-89AB-CDEF-0123456789AB"));
  const Common::Error error = Common::Error::CreateWithAnsiText(0x1234, 0x40003, "disk");
  writer->WriteBlob(EntryInfo("blob"), {0, 1, 2, 255})
      .WriteBlob(EntryInfo("none"), {})
      .WriteUInt16(EntryInfo("u16"), 65535)
      .WriteInt16(EntryInfo("i16"), -32768)
      .WriteString(EntryInfo("s"), "a<b&c\xE9")
      .WriteInt64(EntryInfo("i64"), std::numeric_limits<int64_t>::min())
      .WriteInt32(EntryInfo("i32"), -7)
      .WriteUInt64(EntryInfo("u64"), std::numeric_limits<uint64_t>::max())
      .WriteDouble(EntryInfo("d"), 0.1234567)
      .WriteUInt32(EntryInfo("u32"), 4000000000u)
      .WriteWString(EntryInfo("w"), u"\u00e9\u4e2d")
      .WriteError(EntryInfo("e"), error)
      .WriteGuid(EntryInfo("g"), guid)
      .WriteByte(EntryInfo("b"), 200)
      .WriteBool(EntryInfo("t"), true)
      .WriteBool(EntryInfo("f"), false);
  writer->Finish(out);
  const std::string text = Text(out);
  for (const char* piece : {"<blob>AAEC/w==</blob>", "<none></none>", "<u16>65535</u16>", "<i16>-32768</i16>",
                            "<s>a&lt;b&amp;c\xC3\xA9</s>", "<i64>-9223372036854775808</i64>",
                            "<u64>18446744073709551615</u64>", "<d>0.123457</d>", "<g>0123ABCD-4567-89AB-CDEF-0123456789AB</g>",
                            "<t>1</t><f>0</f>"})
    EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;

  auto reader = Reader(text);
  std::vector<uint8_t> blob;
  reader->ReadBlob(EntryInfo("blob"), blob);
  EXPECT_EQ(blob, (std::vector<uint8_t>{0, 1, 2, 255}));
  reader->ReadBlob(EntryInfo("none"), blob);
  EXPECT_TRUE(blob.empty());
  EXPECT_EQ(reader->ReadUInt16(EntryInfo("u16")), 65535);
  EXPECT_EQ(reader->ReadInt16(EntryInfo("i16")), -32768);
  std::string s;
  reader->ReadString(EntryInfo("s"), s);
  EXPECT_EQ(s, "a<b&c\xE9");
  EXPECT_EQ(reader->ReadInt64(EntryInfo("i64")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(reader->ReadInt32(EntryInfo("i32")), -7);
  EXPECT_EQ(reader->ReadUInt64(EntryInfo("u64")), std::numeric_limits<uint64_t>::max());
  EXPECT_DOUBLE_EQ(reader->ReadDouble(EntryInfo("d")), 0.123457);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("u32")), 4000000000u);
  Common::WString w;
  reader->ReadWString(EntryInfo("w"), w);
  EXPECT_EQ(w, u"\u00e9\u4e2d");
  const Common::Error back = reader->ReadError(EntryInfo("e"));
  EXPECT_EQ(back.GetCode(), 0x40003u);
  EXPECT_EQ(Common::ToUtf8(back.GetText()), "disk");
  EXPECT_EQ(reader->ReadGuid(EntryInfo("g")), guid);
  EXPECT_EQ(reader->ReadByte(EntryInfo("b")), 200);
  EXPECT_TRUE(reader->ReadBool(EntryInfo("t")));
  EXPECT_FALSE(reader->ReadBool(EntryInfo("f")));
}

// Texts the reader's white-space rules would change are escaped so that they read back unchanged.
TEST_P(XmlPacketReading, EscapingKeepsEveryText) {
  struct Case {
    Common::WString value;
    const char* written;  // the element text, or null to check the round trip only
  } cases[] = {
      {u" a  b ", "&#32;a &#32;b&#32;"},
      {u"a   b", "a &#32; b"},
      {u"line1\nline2", "<![CDATA[line1\r\nline2]]>"},
      {u"tab\there", "tab&#9;here"},
      {u"x\n]]>y", "x&#10;]]>y"},
      {u"cr\r\nlf", "cr&#13;&#10;lf"},
      {Common::WString{u'a', 1, 0xD800, 0xFFFF, u'\n'}, "a&#1;&#55296;&#65535;&#10;"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"", ""},
      {u" ", "&#32;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.value));
    auto writer = XMLPacketSerializer::Create(2, 0);
    writer->WriteWString(EntryInfo("v"), c.value);
    std::vector<uint8_t> out;
    writer->Finish(out);
    EXPECT_EQ(Text(out), Packet(std::string("<v>") + c.written + "</v>"));
    Common::WString back;
    Reader(Text(out))->ReadWString(EntryInfo("v"), back);
    EXPECT_EQ(back, c.value);
  }
}

// The escaping one code point at a time, as a reference for the writer's bulk copying.
std::string ReferenceEscape(const std::vector<uint32_t>& text) {
  auto utf8 = [](uint32_t c, std::string* out) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      *out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      *out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      *out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  };
  auto odd = [](uint32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF; };
  bool line_feed = false, cdata = true;
  for (size_t i = 0; i < text.size(); ++i) {
    line_feed |= text[i] == '\n';
    if ((text[i] < 0x20 && text[i] != '\t' && text[i] != '\n') || odd(text[i])) cdata = false;
    if (i + 2 < text.size() && text[i] == ']' && text[i + 1] == ']' && text[i + 2] == '>') cdata = false;
  }
  std::string out;
  if (line_feed && cdata) {
    out = "<![CDATA[";
    for (uint32_t c : text) {
      if (c == '\n') out.push_back('\r');
      utf8(c, &out);
    }
    return out + "]]>";
  }
  bool plain_blank_before = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text[i];
    const bool kept_blank = c == ' ' && (i == 0 || i + 1 == text.size() || plain_blank_before);
    plain_blank_before = c == ' ' && !kept_blank;
    if (kept_blank || (c < 0x21 && c != ' ') || odd(c)) out += "&#" + std::to_string(c) + ";";
    else if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else utf8(c, &out);
  }
  return out;
}

// Random texts over the characters escaping treats apart, with plain runs across the 8-byte blocks
// the writer copies whole: each is written as the reference writes it and reads back unchanged.
TEST(XmlPacket, BulkEscapingMatchesEscapingCharacterByCharacter) {
  const std::vector<uint32_t> narrow_alphabet{'m', 'm', 'm', ' ', '\n', '\t', '\r', '<', '&', ']', '>', 1, 0xE9, 0x7F};
  std::vector<uint32_t> wide_alphabet = narrow_alphabet;
  wide_alphabet.insert(wide_alphabet.end(), {0xD800, 0xDC00, 0xFFFF, 0x1F600, 0x20AC});
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 3000; ++round) {
    const bool wide = round % 2 == 1;
    const std::vector<uint32_t>& alphabet = wide ? wide_alphabet : narrow_alphabet;
    std::vector<uint32_t> points;
    const uint32_t pieces = next(8);
    for (uint32_t p = 0; p < pieces; ++p) {
      if (next(3) == 0) points.insert(points.end(), next(24), 'm');
      else points.push_back(alphabet[next(static_cast<uint32_t>(alphabet.size()))]);
    }
    std::string narrow;
    Common::WString wide_text;
    for (uint32_t c : points) {
      narrow.push_back(static_cast<char>(c));
      if (c > 0xFFFF) wide_text += {static_cast<Common::WChar>(0xD800 + ((c - 0x10000) >> 10)),
                                    static_cast<Common::WChar>(0xDC00 + ((c - 0x10000) & 0x3FF))};
      else wide_text.push_back(static_cast<Common::WChar>(c));
    }
    // A lone high surrogate followed by a low one pairs up: the reference sees the pair.
    std::vector<uint32_t> reference = points;
    if (wide) {
      reference.clear();
      for (size_t i = 0; i < wide_text.size(); ++i) {
        const uint32_t c = wide_text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide_text.size() && wide_text[i + 1] >= 0xDC00 &&
            wide_text[i + 1] <= 0xDFFF) {
          reference.push_back(0x10000 + ((c - 0xD800) << 10) + (wide_text[i + 1] - 0xDC00));
          ++i;
        } else {
          reference.push_back(c);
        }
      }
    }
    SCOPED_TRACE(round);
    auto writer = XMLPacketSerializer::Create(2, 0);
    if (wide) writer->WriteWString(EntryInfo("v"), wide_text);
    else writer->WriteString(EntryInfo("v"), narrow);
    std::vector<uint8_t> out;
    writer->Finish(out);
    ASSERT_EQ(Text(out), Packet("<v>" + ReferenceEscape(reference) + "</v>"));
    if (wide) {
      Common::WString back;
      Reader(Text(out))->ReadWString(EntryInfo("v"), back);
      ASSERT_EQ(back, wide_text);
    } else {
      std::string back;
      Reader(Text(out))->ReadString(EntryInfo("v"), back);
      ASSERT_EQ(back, narrow);
    }
  }
}

// Texts longer than the reader's buffer, with multi-byte characters and line feeds across its
// refills, read back whole in plain text and in CDATA.
TEST_P(XmlPacketReading, LongTextsReadBackAcrossTheReadersBuffer) {
  for (const char16_t* piece : {u"ab\u00E9cd\u20AC ", u"ab\u00E9c\n\u20AC\t"}) {
    Common::WString value;
    while (value.size() < 100000) value += piece;
    auto writer = XMLPacketSerializer::Create(2, 0);
    writer->WriteWString(EntryInfo("v"), value);
    writer->WriteUInt32(EntryInfo("n"), 7);
    std::vector<uint8_t> out;
    writer->Finish(out);
    auto reader = Reader(Text(out));
    Common::WString back;
    reader->ReadWString(EntryInfo("v"), back);
    EXPECT_EQ(back, value);
    EXPECT_EQ(reader->ReadUInt32(EntryInfo("n")), 7u);
  }
}

TEST_P(XmlPacketReading, NumbersReadLikeTheRuntimeParsers) {
  auto reader = Reader(Packet("<a>2</a><b>  -5x</b><c>abc</c><d></d><e>99999999999999999999</e><f>70000</f>"
                              "<g> 1.5e3 </g><h>-12</h>"));
  EXPECT_TRUE(reader->ReadBool(EntryInfo("a")));
  EXPECT_EQ(reader->ReadInt64(EntryInfo("b")), -5);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("c")), 0u);
  EXPECT_EQ(reader->ReadInt32(EntryInfo("d")), 0);
  EXPECT_EQ(reader->ReadUInt64(EntryInfo("e")), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(reader->ReadUInt16(EntryInfo("f")), 70000 & 0xFFFF);
  EXPECT_DOUBLE_EQ(reader->ReadDouble(EntryInfo("g")), 1500.0);
  EXPECT_EQ(reader->ReadUInt64(EntryInfo("h")), static_cast<uint64_t>(-12));
}

TEST_P(XmlPacketReading, EntriesAreFoundBySearchUnlessStrict) {
  const std::string packet = Packet("<a>1</a><b>2</b><c>3</c>");
  auto reader = Reader(packet);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("c")), 3u);  // takes "a", finds "c" by search
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1u);
  EntryInfo next;
  reader->PeekNextEntry(next);
  EXPECT_EQ(next.name, "c");
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("b")), 2u);
  reader->PeekNextEntry(next);
  EXPECT_EQ(next.name, "");
  // Each read took one child in order: none is left, though "a" and "c" exist.
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("c")); }), Serialization::kErrorMetaInfoInconsistent);
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("a")); }), Serialization::kErrorMetaInfoInconsistent);

  reader = Reader(packet);
  EntryInfo strict("b");
  strict.strict = 1;
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(strict); }), Serialization::kErrorMetaInfoInconsistent);
  reader = Reader(packet);
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("missing")); }), Serialization::kErrorMetaInfoInconsistent);
}

TEST_P(XmlPacketReading, AMissingFieldLeavesTheFieldsAfterItReadable) {
  // A record reader drops the error of each field and goes on with the next one.
  auto reader = Reader(Packet("<a>1</a><c>3</c><d>4</d>"));
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1u);
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("b")); }), Serialization::kErrorMetaInfoInconsistent);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("c")), 3u);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("d")), 4u);
  EntryInfo strict("x");
  strict.strict = 1;
  reader = Reader(Packet("<a>1</a>"));
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(strict); }), Serialization::kErrorMetaInfoInconsistent);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1u);
}

TEST_P(XmlPacketReading, NestingVersionsAndUnbalancedEnds) {
  auto writer = XMLPacketSerializer::Create(2, 0);
  {
    Serialization::SerializerScope outer(*writer, EntryInfo("outer", 7));
    EntryInfo current;
    writer->GetCurrentEntry(current);
    EXPECT_EQ(current.name, "outer");
    writer->WriteUInt32(EntryInfo("inner"), 1).WriteUInt32(EntryInfo("versioned", 9), 2);
  }
  std::vector<uint8_t> out;
  writer->Finish(out);
  EXPECT_EQ(Text(out), Packet("<outer version=\"7\"><inner>1</inner><versioned version=\"9\">2</versioned></outer>"));

  auto reader = Reader(Text(out), 3);
  EXPECT_EQ(reader->GetVersion(), 3u);
  reader->BeginEntry(EntryInfo("outer"));
  EXPECT_EQ(reader->GetVersion(), 7u);
  reader->BeginEntry(EntryInfo("inner"));
  EXPECT_EQ(reader->GetVersion(), 7u);  // inherited
  EXPECT_EQ(CodeOf([&] { reader->EndEntry(EntryInfo("other")); }), Serialization::kErrorMetaInfoInconsistent);
  reader->EndEntry(EntryInfo("inner"));
  reader->BeginEntry(EntryInfo("versioned"));
  EXPECT_EQ(reader->GetVersion(), 9u);
  reader->EndEntry(EntryInfo("versioned"));
  reader->EndEntry(EntryInfo("outer"));
  EXPECT_EQ(reader->GetVersion(), 3u);
  // Leaving the root.
  EXPECT_EQ(CodeOf([&] { reader->EndEntry(EntryInfo("XML_SERIALIZER")); }),
            Serialization::kErrorMetaInfoInconsistent);
}

TEST(XmlPacket, CategoryFilter) {
  auto writer = XMLPacketSerializer::Create(2, 5);
  EntryInfo other("other", 1);
  other.category = 7;
  EntryInfo mine("mine", 1);
  mine.category = 5;
  mine.category_version = 42;
  writer->WriteUInt32(other, 1).WriteUInt32(mine, 2).WriteUInt32(EntryInfo("any", 3), 3);
  writer->BeginEntry(other);  // skipped with its end
  writer->EndEntry(other);
  std::vector<uint8_t> out;
  writer->Finish(out);
  EXPECT_EQ(Text(out), Packet("<mine version=\"42\">2</mine><any version=\"3\">3</any>"));
}

TEST_P(XmlPacketReading, TraitsAreWrittenBeforeTheClosingTag) {
  auto writer = XMLPacketSerializer::Create(2, 0);
  EntryInfo root("Root");
  root.traits_one = std::make_shared<std::vector<Serialization::MetaInfoTrait>>(
      std::vector<Serialization::MetaInfoTrait>{{"Is", "StringValue", u"AccessManagement::Logon"}});
  root.traits_two = std::make_shared<std::vector<Serialization::MetaInfoTrait>>(
      std::vector<Serialization::MetaInfoTrait>{{"q\"", "t", u" x"}});
  writer->WriteUInt32(root, 1);
  std::vector<uint8_t> out;
  writer->Finish(out);
  EXPECT_EQ(Text(out), Packet("<Root>1<traits><trait  name=\"Is\" type=\"StringValue\">AccessManagement::Logon</trait>"
                              "<trait  name=\"q&quot;\" type=\"t\">&#32;x</trait></traits></Root>"));
  // The packet parses; a reader entry carrying traits does not match.
  auto reader = Reader(Text(out));
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(root); }), Serialization::kErrorMetaInfoInconsistent);
  EXPECT_EQ(Reader(Text(out))->ReadUInt32(EntryInfo("Root")), 1u);
}

TEST_P(XmlPacketReading, NoDataAndUndecodableValues) {
  for (const char* bad : {"", "<XML_SERIALIZER>", "not xml"}) {
    auto reader = Reader(bad);
    try {
      reader->ReadUInt32(EntryInfo("a"));
      ADD_FAILURE() << "no error for " << bad;
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), Serialization::kErrorNoData);
      EXPECT_EQ(Common::ToUtf8(e.GetText()), "SERIALIZER_ERROR_NO_DATA");
    }
    EXPECT_EQ(CodeOf([&] { reader->BeginEntry(EntryInfo("a")); }), Serialization::kErrorNoMetaInfo);
  }
  auto reader = Reader(Packet("<b>not base64!</b><e>QUJD</e>"));
  std::vector<uint8_t> blob;
  EXPECT_EQ(CodeOf([&] { reader->ReadBlob(EntryInfo("b"), blob); }), Serialization::kErrorNoData);
  // Bytes that are no binary error form read as an error value, never a crash.
  const Common::Error e = reader->ReadError(EntryInfo("e"));
  (void)e;
}

// A text read in pieces (a comment, a section or a reference after its first run) reads whole.
TEST_P(XmlPacketReading, TextsInPiecesReadWhole) {
  auto reader = Reader(Packet("<a>12<!--x-->34</a><b>QUJD<![CDATA[RA==]]></b><c>5</c><d>-6 </d><e>QUJD\nRA==</e>"
                              "<f>a&lt;b</f>"));
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1234u);
  std::vector<uint8_t> blob;
  reader->ReadBlob(EntryInfo("b"), blob);
  EXPECT_EQ(blob, (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
  EXPECT_EQ(reader->ReadUInt64(EntryInfo("c")), 5u);
  EXPECT_EQ(reader->ReadInt32(EntryInfo("d")), -6);
  reader->ReadBlob(EntryInfo("e"), blob);
  EXPECT_EQ(blob, (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
  std::string text;
  reader->ReadString(EntryInfo("f"), text);
  EXPECT_EQ(text, "a<b");
}

// 30,000 empty CDATA sections in one value (360 KB from a peer): read in a loop, not by recursion.
TEST_P(XmlPacketReading, ManyEmptyCdataSectionsInAValue) {
  std::string value = "a";
  for (int i = 0; i < 30000; ++i) value += "<![CDATA[]]>";
  value += "b";
  Common::WString back;
  Reader(Packet("<v>" + value + "</v>"))->ReadWString(EntryInfo("v"), back);
  EXPECT_EQ(back, u"ab");
}

// A packet of more elements than VELRUN_MAX_XML_ELEMENTS is not read, on the tree or the stream:
// the reads fail as on a packet that does not parse (the stream's where reading meets the element
// past the bound, and Finish), caused by 0x3B0001 naming the bound. One at the bound reads whole.
TEST_P(XmlPacketReading, PacketsPastTheElementBoundAreRefusedWithItsCause) {
  struct Restore {
    ~Restore() { Serialization::SetMaxXmlElements(0); }
  } restore;
  Serialization::SetMaxXmlElements(6);  // the root and five
  auto at_bound = Reader(Packet("<a>1</a><b><c/><d>x</d></b><e>5</e>"));
  EXPECT_EQ(at_bound->ReadUInt32(EntryInfo("a")), 1u);
  EXPECT_EQ(at_bound->ReadUInt32(EntryInfo("e")), 5u);  // "b" is passed over
  EXPECT_EQ(CodeOf([&] { at_bound->Finish(); }), 0u);

  const struct {
    std::string body;
    bool a_reads;  // on the stream: "a" is read before the element past the bound
  } cases[] = {
      {"<a>1</a><b><c/><d>x</d><f/></b><e>5</e>", true},  // past it in a part passed over
      {"<a>1</a><b/><c/><d/><e>5</e><z/>", true},         // past it after what is read
      {"<a>1</a><b/><c/><d/><e/><z/><y/><x/>", true},
      {"<a>" + Nested("n", 6) + "</a>", false},           // inside the entry read
  };
  for (const auto& c : cases) {
    auto reader = Reader(Packet(c.body));
    const bool stream = GetParam();
    if (stream && c.a_reads) {
      EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1u) << c.body;
    } else {
      EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("a")); }), Serialization::kErrorNoData) << c.body;
    }
    Common::Error error;
    try {
      reader->Finish();
    } catch (const Common::Error& e) {
      error = e;
    }
    EXPECT_EQ(error.GetCode(), Serialization::kErrorNoMetaInfo) << c.body;
    const Common::Error cause = error.GetCause();
    EXPECT_EQ(cause.GetCode(), 0x3B0001u) << c.body;
    EXPECT_NE(Common::ToUtf8(cause.GetText()).find("more than 6 elements, the bound VELRUN_MAX_XML_ELEMENTS"),
              std::string::npos)
        << Common::ToUtf8(cause.GetText());
    EXPECT_EQ(cause.GetCause().GetNumberField("code"), 0x80070718u);  // ERROR_NOT_ENOUGH_QUOTA
    // Every later read fails alike.
    EXPECT_EQ(CodeOf([&] { reader->BeginEntry(EntryInfo("e")); }), Serialization::kErrorNoMetaInfo) << c.body;
  }
}

TEST_P(XmlPacketReading, AnswersInterfaceQueries) {
  auto writer = XMLPacketSerializer::Create(2, 0);
  EXPECT_EQ(Common::FindInterface<Serialization::Serializer>(*writer), writer.get());
  EXPECT_EQ(Common::FindInterface<Serialization::Deserializer>(*writer), nullptr);
  auto reader = Reader(Packet(""));
  EXPECT_EQ(Common::FindInterface<Serialization::Deserializer>(*reader), reader.get());
}

INSTANTIATE_TEST_SUITE_P(TreeAndStream, XmlPacketReading, ::testing::Bool());

// Walks the packet in document order, entering elements down to depth 40, and writes down what
// each step gives: names, versions, texts and the code of the error that ends the walk.
void Walk(XMLPacketDeserializer& reader, int depth, std::string* log) {
  for (;;) {
    EntryInfo next;
    reader.PeekNextEntry(next);
    if (next.name.empty()) return;
    try {
      reader.BeginEntry(next);
      Common::WString text;
      reader.ReadWString(EntryInfo(), text);
      *log += "<" + next.name + " " + std::to_string(reader.GetVersion()) + " '" + Common::ToUtf8(text) + "'";
      if (depth < 40) Walk(reader, depth + 1, log);
      reader.EndEntry(next);
      *log += ">";
    } catch (const Common::Error& e) {
      *log += "!" + std::to_string(e.GetCode());
      return;
    }
  }
}

TEST(XmlPacketStream, ReadsWellFormedPacketsAsTheTreeDoes) {
  const std::string packets[] = {
      Packet(""),
      "<XML_SERIALIZER/>",
      Packet("<a version=\"4\" x='1'> t <![CDATA[c\r\nd]]>&amp;<b/>after<c>2</c></a><!-- note --><?pi x?><d>&#32;x </d>"),
      Packet("<a><b version=\"0\"><c version=\"9\">deep</c>tail</b></a><e></e><e>second</e>"),
      "<?xml version=\"1.0\"?>\n<XML_SERIALIZER>\n  <a>1</a>\n</XML_SERIALIZER>\n",
      // Texts that begin as one plain run and go on.
      Packet("<a>12<!--x-->34</a><b>QUJD<![CDATA[RA==]]></b><c>x&amp;y</c><d>7\x7F</d><e>plain<f>9</f>tail</e>"
             "<g>\xC3\xA9t\xC3\xA9</g><h>end</h>"),
      // Entered to depth 40, the rest skipped.
      Packet(Nested("n", 20000)),
  };
  for (const std::string& packet : packets) {
    std::string tree, stream;
    Walk(*Reader(packet, 5), 0, &tree);
    auto reader = StreamReader(packet, 5);
    Walk(*reader, 0, &stream);
    EXPECT_EQ(stream, tree) << packet.substr(0, 200);
    EXPECT_EQ(CodeOf([&] { reader->Finish(); }), 0u) << packet.substr(0, 200);
  }
}

// What the tree reader refuses at once, the stream refuses where it meets it: the read that meets
// it raises, every later one too, and Finish does. Never a crash, nor recursion as deep as the input.
TEST(XmlPacketStream, RefusesWhatTheTreeRefuses) {
  const std::string whole = Packet("<a x=\"1\">1<b>&lt;</b></a><c><![CDATA[x]]></c>");
  std::vector<std::string> packets;
  for (size_t n = 0; n < whole.size(); ++n) packets.push_back(whole.substr(0, n));  // every truncation
  for (const char* body : {"<a>1</b>", "<a x=\"1\" x=\"2\">1</a>", "<a x=\"1>1</a>", "<a>1</a><b>\xFF</b>",
                           "<a>1</a><b>\x01</b>", "<a>&bogus;</a>", "<a>1</a><b></b c>", "<a><![CDATA[x</a>"})
    packets.push_back(Packet(body));
  packets.push_back(Packet("<a>1</a>") + "<b/>");
  packets.push_back(Packet("<a>1</a>") + "text");
  packets.push_back(Packet(std::string(100000, '<') + "a"));
  packets.push_back(Packet(Nested("n", 100000).substr(0, 300000)));  // 100,000 elements never closed
  packets.push_back("BXML\x02\x01");
  for (const std::string& packet : packets) {
    const std::string what = packet.substr(0, 120);
    std::string tree;
    Walk(*Reader(packet), 0, &tree);
    ASSERT_EQ(tree, "") << what;  // the tree reader refuses the packet
    auto reader = StreamReader(packet);
    std::string stream;
    Walk(*reader, 0, &stream);
    EXPECT_EQ(CodeOf([&] { reader->Finish(); }), Serialization::kErrorNoMetaInfo) << what;
    EXPECT_EQ(CodeOf([&] { reader->BeginEntry(EntryInfo("a")); }), Serialization::kErrorNoMetaInfo) << what;
    EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("a")); }), Serialization::kErrorNoData) << what;
    // Finish alone finds the fault too.
    EXPECT_EQ(CodeOf([&] { StreamReader(packet)->Finish(); }), Serialization::kErrorNoMetaInfo) << what;
  }
}

// A read that looks back or ahead leaves the stream for the tree at the same place.
TEST(XmlPacketStream, ASearchGoesOnInTheTree) {
  const std::string packet = Packet("<o version=\"3\"><a>1</a><b><x>5</x><y>6</y></b><c>7</c></o><z>8</z>");
  auto reader = StreamReader(packet);
  reader->BeginEntry(EntryInfo("o"));
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1u);
  reader->BeginEntry(EntryInfo("b"));
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("y")), 6u);  // found by search: from here on the tree
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("x")), 5u);
  EXPECT_EQ(reader->GetVersion(), 3u);
  reader->EndEntry(EntryInfo("b"));
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("c")), 7u);
  reader->EndEntry(EntryInfo("o"));
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("z")), 8u);
  EXPECT_EQ(CodeOf([&] { reader->Finish(); }), 0u);
  // A packet broken after the search point is refused when the tree is built.
  const std::string broken = Packet("<a>1</a><b>2</b><c>3</c><d>");
  reader = StreamReader(broken);
  EXPECT_EQ(reader->ReadUInt32(EntryInfo("a")), 1u);
  EXPECT_EQ(CodeOf([&] { reader->ReadUInt32(EntryInfo("c")); }), Serialization::kErrorNoData);
  EXPECT_EQ(CodeOf([&] { reader->Finish(); }), Serialization::kErrorNoMetaInfo);
}

}  // namespace
