#include "serialization/xml_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "fs/file_errors.h"
#include "fs/path_functions.h"
#include "fs/temp_dir.h"
#include "serialization/memory_file.h"

namespace {

struct Parsed {
  bool ok;
  std::unique_ptr<xml_element> root;
  uint32_t line = 0;
  uint32_t column = 0;
};

Parsed Parse(const std::string& bytes) {
  buf_ifile<char> file(bytes.data(), bytes.size(), false);
  xml_document doc;
  Parsed p;
  p.ok = doc.Load(&file, &p.line, &p.column);
  p.root = doc.release_root();
  return p;
}

std::string U8(const Common::WString& s) { return Common::ToUtf8(s); }

// The error that `f` throws; empty when it throws nothing.
template <typename F>
Common::Error Thrown(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e;
  }
  return Common::Error();
}


TEST(XmlReader, WhiteSpaceInContentAndValues) {
  Parsed p = Parse("<a>   two    words   </a>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(U8(p.root->texts[0]), "two words");

  p = Parse("<a>x <b/> y</a>");
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.root->children.size(), 1u);
  EXPECT_EQ(U8(p.root->texts[0]), "x ");
  EXPECT_EQ(U8(p.root->texts[1]), " y");
  EXPECT_EQ(p.root->children[0]->parent, p.root.get());

  p = Parse("<a>&#32;x&#x20;</a>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(U8(p.root->texts[0]), " x ");

  p = Parse("<a>x <!-- note --> <?pi?> y &amp; z</a>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(U8(p.root->texts[0]), "x y & z");

  p = Parse("<a>x <![CDATA[ <raw> ]x]]>\n</a>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(U8(p.root->texts[0]), "x  <raw> ]x");

  p = Parse("<a>\r\n<![CDATA[line1\r\nline2]]></a>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(U8(p.root->texts[0]), "line1\nline2");

  p = Parse("<a k = '  one \"two\"  &lt;3 ' j=\"\"/>");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(U8(*p.root->attribute("k")), "one \"two\" <3");
  EXPECT_EQ(U8(*p.root->attribute("j")), "");
  EXPECT_EQ(p.root->attribute("none"), nullptr);
}

TEST(XmlReader, DeclarationsReferencesAndUtf8) {
  Parsed plain = Parse("<r x=\"1\">\xC3\xA9 &#x1F600;</r>");
  Parsed decorated = Parse("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<r x=\"1\">\xC3\xA9 &#x1F600;</r>\n");
  ASSERT_TRUE(plain.ok && decorated.ok);
  EXPECT_EQ(plain.root->texts[0], decorated.root->texts[0]);
  EXPECT_EQ(plain.root->texts[0], (Common::WString{0xE9, u' ', 0xD83D, 0xDE00}));
  // References carry what plain text cannot: controls, lone surrogates, U+FFFF.
  Parsed refs = Parse("<r>&#0;&#1;&#xD800;&#65535;</r>");
  ASSERT_TRUE(refs.ok);
  EXPECT_EQ(refs.root->texts[0], (Common::WString{0, 1, 0xD800, 0xFFFF}));
}

TEST(XmlReader, MalformedDocumentsFail) {
  const char* cases[] = {
      "<a x='1' x='2'/>",          // attribute twice
      "<a>&#x110000;</a>",         // above U+10FFFF
      "<a>&#;</a>",                // no digits
      "<a>&nbsp;</a>",             // unknown entity
      "<a>x</b>",                  // close tag of another name
      "<a/>text",                  // text after the root
      "<a/><b/>",                  // a second root
      "text<a/>",                  // text before the root
      "<a>",                       // unclosed
      "<a>\x01</a>",               // control byte
      "<a>\xC0\x80</a>",           // overlong
      "<a>\xED\xA0\x80</a>",       // encoded surrogate
      "<a>\xEF\xBF\xBE</a>",       // U+FFFE
      "<a>\xE9t\xE9</a>",          // Latin-1, not UTF-8
      "<a b=\"<\"/>",              // '<' in a value
      "<a b=c/>",                  // unquoted value
      "<!DOCTYPE a><a/>",
      "<a><![CDATA[x</a>",         // unterminated CDATA
      "<a><!-- x</a>",             // unterminated comment
      "<1a/>",
      "",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    Parsed p = Parse(c);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.root, nullptr);
  }
  Parsed nul = Parse(std::string("<a>\0</a>", 8));
  EXPECT_FALSE(nul.ok);
}

TEST(XmlReader, FailurePositionAndError) {
  Parsed p = Parse("<a>\n\t<b></c></a>");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 15u);  // the tab moved to column 8, "<b></c" took 6 more; columns count from 1
  const Common::Error e = xml_parse_error(1, p.line, p.column);
  EXPECT_EQ(e.GetCode(), 0x3B0001u);
  EXPECT_EQ(U8(e.GetText()), "Failed to parse the XML.");
  EXPECT_EQ(e.GetNumberField("line"), 2u);
  EXPECT_EQ(e.GetNumberField("column"), 15u);
}

// Names and texts longer than the reader's 16 KiB reads, split across them, read whole; the
// position after them still counts every byte.
TEST(XmlReader, NamesAndTextsAcrossTheReadBuffer) {
  const std::string name(40000, 'n'), attribute = "a" + std::string(20000, '-'), text(50000, 'x');
  Parsed p = Parse("<" + name + " " + attribute + "='v'>" + text + "<b/></" + name + ">");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.root->name, name);
  ASSERT_NE(p.root->attribute(attribute), nullptr);
  EXPECT_EQ(U8(*p.root->attribute(attribute)), "v");
  EXPECT_EQ(U8(p.root->texts.front()), text);
  p = Parse("<" + name + ">\n</" + name + "x>");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 40004u);
}

TEST(XmlReader, DeepNestingNeedsNoRecursion) {
  const int depth = 100000;
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<e>";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  Parsed p = Parse(doc);
  ASSERT_TRUE(p.ok);
}

std::string Binary(int version, const std::vector<int>& bytes) {
  std::string out = "BXML";
  out.push_back(static_cast<char>(version));
  out.push_back('\0');
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

void ExpectRDocument(const Parsed& p) {
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(p.root);
  EXPECT_EQ(p.root->name, "r");
  EXPECT_EQ(U8(*p.root->attribute("a")), "v");
  ASSERT_EQ(p.root->children.size(), 2u);
  EXPECT_EQ(p.root->children[0]->name, "c");
  EXPECT_EQ(p.root->children[1]->name, "c");
  EXPECT_EQ(U8(p.root->texts[0]), "t0");
  EXPECT_EQ(U8(p.root->texts[1]), "t1");
  EXPECT_EQ(U8(p.root->texts[2]), "");
}

TEST(XmlReader, BinaryLayouts) {
  // <r a="v">t0<c/>t1<c/></r>; the second "c" uses the dictionary.
  ExpectRDocument(Parse(Binary(1, {1, 1, 'r', 1, 2, 1, 'a', 1, 'v', 3, 2, 't', '0',  // r, a="v", 3 pieces, t0
                                   3, 1, 'c', 0, 1, 0,                             // c: no attributes, 1 piece
                                   2, 't', '1',                                    // t1
                                   3, 0, 1, 0,                                     // c again
                                   0})));                                          // empty last text
  ExpectRDocument(Parse(Binary(2, {1, 1, 'r', 2, 1, 'a', 2, 'v', 0, 4, 't', '0',  // r, a="v", t0
                                   3, 1, 'c', 0, 0, 0,                            // c, empty, no children
                                   4, 't', '1',                                   // t1
                                   3, 0, 5, 'x', 'y', 0,                          // c with narrow text
                                   0,                                             // empty content
                                   0})));                                         // end of r
  Parsed empty = Parse(Binary(2, {0}));  // no element at all: no document
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.root, nullptr);

  const std::string bad[] = {
      Binary(3, {1, 1, 'r'}),                          // unknown layout
      Binary(1, {1, 1, 'r', 0, 0}),                    // piece count 0
      Binary(1, {1, 1, 'r', 0, 1}),                    // cut short
      Binary(2, {1, 9, 'r'}),                          // name longer than the input
      Binary(2, {1, 1, 'r', 0, 2, 0xFF, 0}),           // text not UTF-8
      Binary(2, {1, 1, 'r', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),  // a number above 32 bits
      Binary(2, {1, 1, 'r', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F}),     // a huge text length
  };
  for (const std::string& b : bad) EXPECT_FALSE(Parse(b).ok);
}

// The bound on elements holds for text and both binary layouts, read from a file or from memory:
// a document of more elements fails and says why; one at the bound loads whole.
TEST(XmlReader, TheElementBoundRefusesTheElementPastIt) {
  const std::string documents[] = {
      "<r a='v'>t0<c/>t1<c></c></r>",
      Binary(1, {1, 1, 'r', 1, 2, 1, 'a', 1, 'v', 3, 2, 't', '0', 3, 1, 'c', 0, 1, 0, 2, 't', '1', 3, 0, 1, 0, 0}),
      Binary(2, {1, 1, 'r', 2, 1, 'a', 2, 'v', 0, 4, 't', '0', 3, 1, 'c', 0, 0, 0, 4, 't', '1', 3, 0, 0, 0, 0, 0}),
  };
  for (const std::string& bytes : documents) {
    for (size_t bound : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, SIZE_MAX}) {
      for (bool in_memory : {false, true}) {
        xml_document doc;
        doc.set_max_elements(bound);
        uint32_t line = 0, column = 0;
        buf_ifile<char> file(bytes.data(), bytes.size(), false);
        const bool ok = in_memory ? doc.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &line,
                                             &column)
                                  : doc.Load(&file, &line, &column);
        const std::string what = bytes.substr(0, 6) + " bound " + std::to_string(bound);
        EXPECT_EQ(ok, bound >= 3) << what;
        EXPECT_EQ(doc.too_many_elements(), bound < 3) << what;
        EXPECT_EQ(doc.root() != nullptr, bound >= 3) << what;
        if (ok) {
          EXPECT_EQ(doc.root()->children.size(), 2u) << what;
        }
      }
    }
  }
  // A malformed document is no document of too many elements.
  xml_document doc;
  doc.set_max_elements(1);
  uint32_t line = 0, column = 0;
  EXPECT_FALSE(doc.Load(reinterpret_cast<const uint8_t*>("<r>"), 3, &line, &column));
  EXPECT_FALSE(doc.too_many_elements());
}

TEST(XmlReader, FuzzedInputNeverCrashes) {
  const std::string seeds[] = {
      "\xEF\xBB\xBF<?xml version='1.0'?><a x='1' y=\"&amp;\">t <b>&#x41;</b><![CDATA[z]]><!--c--></a>",
      Binary(1, {1, 1, 'r', 1, 2, 1, 'a', 1, 'v', 2, 2, 't', '0', 3, 1, 'c', 0, 1, 0, 2, 't', '1'}),
      Binary(2, {1, 1, 'r', 2, 1, 'a', 2, 'v', 0, 4, 't', '0', 3, 1, 'c', 0, 0, 0, 4, 't', '1', 0}),
  };
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string doc = seeds[round % 3];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
      const size_t at = random() % doc.size();
      switch (random() % 3) {
        case 0: doc[at] = static_cast<char>(random()); break;
        case 1: doc.erase(at, 1 + random() % 3); break;
        default: doc.insert(at, 1, static_cast<char>(random())); break;
      }
      if (doc.empty()) doc = "<";
    }
    Parse(doc);
  }
}

TEST(Base64, DecodeCases) {
  struct Case {
    const char16_t* text;
    bool ok;
    const char* bytes;
  };
  const Case cases[] = {
      {u"QQ==", true, "A"},          {u"QUI=", true, "AB"},       {u"QUJD", true, "ABC"},
      {u" QU\tJD\r\nRA = = ", true, "ABCD"}, {u"", true, ""},   {u"QQ=", false, nullptr},
      {u"Q", false, nullptr},        {u"QUJ", false, nullptr},     {u"QQ==QQ==", false, nullptr},
      {u"Q===", false, nullptr},     {u"QU*D", false, nullptr},    {u"QU\u00e9D", false, nullptr},
      // Whole groups are decoded four symbols at a time up to the first group holding anything
      // else; the rules hold alike on both sides of that point.
      {u"QUJDREVG", true, "ABCDEF"}, {u"QUJDRE VGRw==", true, "ABCDEFG"}, {u"QUJDREU=", true, "ABCDE"},
      {u"QUJDRE==", true, "ABCD"},   {u"QUJDRQ=", false, nullptr}, {u"QUJDR", false, nullptr},
      {u"QUJD\u0141UJD", false, nullptr}, {u"QUJDQU\u0100D", false, nullptr},
      {u"QUJDQQ==QUJD", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.text));
    std::vector<uint8_t> out;
    ASSERT_EQ(Serialization::Base64Decode(c.text, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
    // The same text as bytes (UTF-8) decodes alike.
    std::vector<uint8_t> from_bytes = {1, 2, 3};
    ASSERT_EQ(Serialization::Base64Decode(U8(c.text), &from_bytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(from_bytes, out);
    }
  }
  xml_element e("blob");
  e.texts[0] = u"aGVsbG8=";
  auto file = Serialization::DecodeBase64Text(e);
  ASSERT_TRUE(file);
  char buffer[8];
  uint32_t got = 0;
  file->read(buffer, sizeof(buffer), &got);
  EXPECT_EQ(std::string(buffer, got), "hello");
  e.texts[0] = u"a";
  EXPECT_EQ(Serialization::DecodeBase64Text(e), nullptr);
}

// A fault anywhere in a long text, inside or after the whole groups read four symbols at a time,
// fails the text read as bytes and as wide text alike; white space anywhere passes.
TEST(Base64, FaultsAtEveryPlaceOfALongText) {
  const std::string bytes = "0123456789abcdefghijklmnopqrstuvwxyz!";
  const std::string valid = Common::Base64EncodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_EQ(valid.substr(valid.size() - 2), "==");
  // Bad characters, padding out of place and partial groups; then white space and a whole group.
  const std::vector<std::string> inserts = {"*",  "\x80", "\xff", "-",   "_",     ".",        std::string(1, '\0'),
                                            "=",  "A",    "AB",   "ABC", "ABCDE", " ",        "\r\n\t",
                                            "ABCD"};
  for (size_t at = 0; at <= valid.size(); ++at) {
    for (const std::string& insert : inserts) {
      std::string text = valid;
      text.insert(at, insert);
      SCOPED_TRACE(std::to_string(at) + ": " + text);
      std::vector<uint8_t> narrow, wide;
      const bool ok = Serialization::Base64Decode(text, &narrow);
      Common::WString widened;
      for (char c : text) widened.push_back(static_cast<uint8_t>(c));
      EXPECT_EQ(Serialization::Base64Decode(widened, &wide), ok);
      // Four more symbols fit anywhere before the padding.
      const bool expected = insert[0] == ' ' || insert[0] == '\r' || (insert == "ABCD" && at <= valid.size() - 2);
      ASSERT_EQ(ok, expected);
      EXPECT_EQ(narrow, wide);
      if (ok && insert != "ABCD") {
        EXPECT_EQ(std::string(narrow.begin(), narrow.end()), bytes);
      }
    }
  }
}

TEST(MemoryFiles, ReadAndSeek) {
  MemoryFile file("0123456789", 10);
  char buffer[4];
  uint32_t got = 0;
  EXPECT_EQ(file.seek_end(-3), 7u);
  file.read(buffer, 4, &got);
  EXPECT_EQ(std::string(buffer, got), "789");
  file.read(buffer, 4, &got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.seek_set(20), 20u);  // past the end: nothing to read
  file.read(buffer, 4, &got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.size(), 10u);
  EXPECT_EQ(file.seek_cur(-100), 0u);
  EXPECT_EQ(file.error().GetCode(), fs_error::kSeek);
  file.TakeError();
  EXPECT_TRUE(file.rewind());
  EXPECT_TRUE(file.read_exact(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "0123");

  std::string source = "abc";
  buf_ifile<char> copy(source.data(), source.size(), true);
  source = "xyz";
  copy.read(buffer, 4, &got);
  EXPECT_EQ(std::string(buffer, got), "abc");
}

// Empty CDATA sections one after another: each only changes the lexer's state.
TEST(XmlReader, ManyEmptyCdataSectionsReadInALoop) {
  std::string many = "<a>";
  for (int i = 0; i < 100000; ++i) many += "<![CDATA[]]>";
  many += "</a>";
  Parsed p = Parse(many);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.root->name, "a");
}

// A binary document that ends before its first element: no document, not a success without root.
TEST(XmlReader, ABinaryDocumentWithoutElementFails) {
  for (const std::string& bytes : {std::string("BXML\x02\x00\x00", 7), std::string("BXML\x01\x00\x00", 7)}) {
    Parsed p = Parse(bytes);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.root, nullptr);
  }
  TempDir temp;
  temp.write("empty.bxml", std::string("BXML\x02\x00\x00", 7));
  Common::Error e = Thrown([&] { load_xml_file(Common::FromUtf8(temp.at("empty.bxml"))); });
  EXPECT_EQ(e.GetCode(), path_error::kLoadXmlFile);
}

TEST(XmlReader, LoadXmlFileByPath) {
  TempDir temp;
  temp.write("good.xml", "<?xml version=\"1.0\"?>\n<config a=\"1\"><item>x</item></config>\n");
  temp.write("bad.xml", "<config>\n  <item></config>");
  std::unique_ptr<xml_document> doc = load_xml_file(Common::FromUtf8(temp.at("good.xml")));
  ASSERT_TRUE(doc && doc->root());
  EXPECT_EQ(doc->root()->name, "config");
  ASSERT_NE(doc->root()->find_child("item"), nullptr);

  Common::Error e = Thrown([&] { load_xml_file(Common::FromUtf8(temp.at("bad.xml"))); });
  EXPECT_EQ(e.GetCode(), path_error::kLoadXmlFile);
  EXPECT_EQ(U8(e.GetWideField("path")), temp.path() + "/bad.xml");
  const Common::Error parse = e.GetCause();
  EXPECT_EQ(parse.GetCode(), 0x3B0001u);
  EXPECT_EQ(parse.GetNumberField("line"), 2u);
  EXPECT_EQ(parse.GetNumberField("column"), 17u);  // "  <item></config" read, counted from 1

  e = Thrown([&] { load_xml_file(Common::FromUtf8(temp.at("missing.xml"))); });
  EXPECT_EQ(e.GetCode(), path_error::kLoadXmlFile);
  EXPECT_EQ(e.GetCause().GetCode(), path_error::kCreateFile);
}

}  // namespace
