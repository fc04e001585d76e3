#include "qarn/qlm/key_text.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"
#include "qarn/qlm/errors.h"

namespace {

using Qarn::Qlm::FormatText;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ItemKeyTag;
using Qarn::Qlm::ParseText;

const char kProjection[] = "4B2A7A93-A44F-4155-BDE3-A023C57C9431";
const char kMarker[] = "0B781614-5AED-4A10-9B79-0A607CB7EEAE";

TEST(KeyText, WorkedExampleRoundTrips) {
  ItemKey key(u"O'Neil\\docs", "file");
  key.AddTag(ItemKeyTag(Qarn::Qlm::ProjectionTagId, "web"));
  const Common::WString text = u"('O\\'Neil\\\\docs','file',{'4B2A7A93-A44F-4155-BDE3-A023C57C9431':'web'})";
  EXPECT_EQ(FormatText(key), text);
  EXPECT_EQ(ParseText(text), key);
}

// Texts that read, and the text each key is written back as.
TEST(KeyText, ReadsAndWritesBack) {
  struct Case {
    Common::WString text;
    Common::WString written;
  };
  const Common::WString projection = Common::WidenBytes(kProjection);
  const Common::WString marker = Common::WidenBytes(kMarker);
  const Case cases[] = {
      {u"('','')", u"('','')"},
      {u"('a','b',{})", u"('a','b')"},
      {u" \t(\n'a' ,\t'b' , { } )\n \t", u"('a','b')"},
      {u"('a\nb','c\td')", u"('a\nb','c\td')"},  // nothing but \ and ' is escaped
      // A lower-case id is written upper case.
      {u"('a','b',{'4b2a7a93-a44f-4155-bde3-a023c57c9431':'web'})", u"('a','b',{'" + projection + u"':'web'})"},
      // Pairs are written in GUID order.
      {u"('a','b',{'" + projection + u"':'p','" + marker + u"':'m'})",
       u"('a','b',{'" + marker + u"':'m','" + projection + u"':'p'})"},
      // The last pair of an id wins; an empty value adds no tag and keeps an earlier one.
      {u"('a','b',{'" + projection + u"':'1','" + projection + u"':'2'})", u"('a','b',{'" + projection + u"':'2'})"},
      {u"('a','b',{'" + projection + u"':''})", u"('a','b')"},
      {u"('a','b',{'" + projection + u"':'1','" + projection + u"':''})", u"('a','b',{'" + projection + u"':'1'})"},
      // Narrow parts keep the low 8 bits of each unit.
      {u"('\u0141','\u0141\u00E9')", u"('\u0141','A\u00E9')"},
      // A NUL ends the text.
      {Common::WString(u"('a','b')\0junk", 14), u"('a','b')"},
  };
  for (const Case& c : cases) {
    ItemKey key;
    try {
      key = ParseText(c.text);
    } catch (const Common::Error& error) {
      ADD_FAILURE() << Common::ToUtf8(c.text) << ": " << Common::ToUtf8(Common::Error::ToText(error));
      continue;
    }
    EXPECT_EQ(FormatText(key), c.written) << Common::ToUtf8(c.text);
    EXPECT_EQ(ParseText(c.written), key) << Common::ToUtf8(c.text);
  }
}

TEST(KeyText, ErrorsNameTheWholeText) {
  const Common::WString projection = Common::WidenBytes(kProjection);
  const Common::WString cases[] = {
      u"",
      u"   ",
      u"('a','b'",                                  // no closing parenthesis
      u"('a','b')\r",                               // carriage return after the key
      u"('a',\r'b')",                               // ... and between tokens
      u"('a','b',{'" + projection + u"':'x',})",   // trailing comma
      u"('a','b',{'" + projection + u"' 'x'})",    // pair without colon
      u"('a','b',{'" + projection + u"':'x'}",     // no closing parenthesis after the tags
      u"('a','b',)",                                // comma without tags
      u"('a\\n','b')",                              // bad escape
      u"('a\\",                                     // escape at the end
      u"('a','b",                                   // the text ends inside a string
      u"('a','b',{'4B2A7A93-A44F-4155-BDE3-A023C57C943':'x'})",   // short GUID
      u"('a','b',{'{4B2A7A93-A44F-4155-BDE3-A023C57C9431}':'x'})",  // braces
      u"('a','b',{'4B2A7A93 A44F-4155-BDE3-A023C57C9431':'x'})",  // blank for a dash
      u"('a','b',{'4B2A7A93-A44F-4155-BDE3-A023C57C943G':'x'})",  // not hexadecimal
      u"('a','b')('c','d')",                        // text after the key
      u"('a','b') x",
      u"(a,'b')",                                   // a character that starts no token
      u"('a':'b')",                                 // a colon for the comma
      u"('a','b',{x})",                             // no string where a pair is due
      u"('a','b',{'" + projection + u"':x})",      // no string for the value
  };
  for (const Common::WString& text : cases) {
    try {
      ParseText(text);
      ADD_FAILURE() << "read: " << Common::ToUtf8(text);
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Qarn::Qlm::ErrorCode::kKeyFormat) << Common::ToUtf8(text);
      EXPECT_EQ(error.GetText(), u"QLM: The item key format is invalid.");
      EXPECT_EQ(error.GetFieldNames(), "token,$module");
      ASSERT_NE(error.GetWideField("token"), nullptr);
      EXPECT_EQ(Common::WString(error.GetWideField("token")), text);
    }
  }
}

// Many pairs are read in one pass: each is kept and written back in GUID order.
TEST(KeyText, WideKey) {
  const uint32_t count = 20000;
  Common::WString text = u"('a','b',{";
  Common::WString sorted;
  for (uint32_t i = 0; i < count; ++i) {
    Common::Guid descending, ascending;
    descending.data1 = count - 1 - i;
    ascending.data1 = i;
    if (i != 0) text += u",";
    text += u"'" + Common::GuidToWString(descending) + u"':'v'";
    sorted += (i == 0 ? u"'" : u",'") + Common::GuidToWString(ascending) + u"':'v'";
  }
  text += u"})";
  EXPECT_EQ(FormatText(ParseText(text)), u"('a','b',{" + sorted + u"})");
}

}  // namespace
