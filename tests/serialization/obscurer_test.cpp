#include "serialization/obscurer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "common/trace.h"
#include "serialization/credentials.h"
#include "serialization/xml_packet.h"

namespace {

using Serialization::BlowfishObscurer;

TEST(Obscurer, RevealUndoesObscureForEveryText) {
  auto obscurer = BlowfishObscurer::Create();
  const Common::WString texts[] = {u"", u"a", u"p\u00e4ssw\u00f6rd", u"\U0001F600 emoji", Common::WString(1, 0),
                                   Common::WString(1000, u'x'), Common::WString{0xD800, u'z'}};
  for (const Common::WString& text : texts) {
    SCOPED_TRACE(text.size());
    const Common::WString obscured = obscurer->Obscure(text);
    EXPECT_FALSE(obscured.empty());  // the marker alone is enciphered for an empty text
    EXPECT_EQ(obscurer->Obscure(text), obscured);  // deterministic
    EXPECT_EQ(obscurer->Reveal(obscured), text);
    EXPECT_EQ(obscured.find(u"ssw"), Common::WString::npos);
    // Printable base64 with padding: 2 * (11 + n) bytes.
    EXPECT_EQ(obscured.size(), (2 * (11 + text.size()) + 2) / 3 * 4);
  }
  EXPECT_NE(obscurer->Obscure(u"a"), obscurer->Obscure(u"b"));
}

// Peers read what this process obscures only with the same key, vector and marker: pinned here
// (computed apart with OpenSSL's low-level Blowfish CFB64 and the 17-byte key).
TEST(Obscurer, KnownForm) {
  const Common::WString obscured = BlowfishObscurer::Create()->Obscure(u"secret");
  EXPECT_EQ(Common::ToUtf8(obscured), "GFL7RoXcEMRhx8aQhSQUWsRbgi01Kd9a/8T8L1X797e7XQ==");
}

TEST(Obscurer, MalformedInputRevealsNothing) {
  auto obscurer = BlowfishObscurer::Create();
  const std::vector<uint8_t> odd = obscurer->ObscureBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                           19, 20, 21, 22, 23, 24, 25});
  const std::vector<uint8_t> marker_only(22, 'm');
  for (const Common::WString& bad :
       {Common::WString(u"not base64!"), Common::WString(u""), Common::WString(u"QUJD"),
        Common::WidenBytes(Common::Base64EncodeText(odd)),
        Common::WidenBytes(Common::Base64EncodeText(obscurer->ObscureBytes(marker_only)))})
    EXPECT_EQ(obscurer->Reveal(bad), u"") << Common::ToUtf8(bad);
}

TEST(Obscurer, BytesWithoutMarkerOrBase64) {
  auto obscurer = BlowfishObscurer::Create();
  EXPECT_TRUE(obscurer->ObscureBytes({}).empty());
  EXPECT_TRUE(obscurer->RevealBytes({}).empty());
  const std::vector<uint8_t> bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<uint8_t> obscured = obscurer->ObscureBytes(bytes);
  EXPECT_EQ(obscured.size(), bytes.size());
  EXPECT_NE(obscured, bytes);
  EXPECT_EQ(obscurer->RevealBytes(obscured), bytes);
}

class Reversing : public Serialization::Obscurer {
 public:
  Common::WString Obscure(const Common::WString& t) override { return Common::WString(t.rbegin(), t.rend()); }
  Common::WString Reveal(const Common::WString& t) override { return Obscure(t); }
  std::vector<uint8_t> ObscureBytes(const std::vector<uint8_t>& b) override { return b; }
  std::vector<uint8_t> RevealBytes(const std::vector<uint8_t>& b) override { return b; }
};

TEST(Obscurer, ThreadsMayHoldTheirOwn) {
  Reversing reversing;
  EXPECT_EQ(Serialization::SetThreadObscurer(&reversing), nullptr);
  EXPECT_EQ(Serialization::ObscureWithCurrent(u"abc"), u"cba");
  Common::WString elsewhere;
  std::thread([&] { elsewhere = Serialization::ObscureWithCurrent(u"abc"); }).join();
  EXPECT_EQ(elsewhere, BlowfishObscurer::Create()->Obscure(u"abc"));
  EXPECT_EQ(Serialization::SetThreadObscurer(nullptr), &reversing);
  EXPECT_EQ(Serialization::RevealWithCurrent(elsewhere), u"abc");
}

class Recorder : public Common::TraceLogic {
 public:
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar* text) override { texts += Common::ToUtf8(text); }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar* text,
                                  const Common::TraceParameter*, size_t) override {
    texts += Common::ToUtf8(text);
  }
  void TraceError(int32_t, const Common::Error& error) override { texts += Common::ToUtf8(Common::Error::ToText(error)); }
  std::string texts;
};

TEST(Obscurer, NothingIsTraced) {
  Recorder recorder;
  Common::AddTraceLogic(&recorder);
  auto obscurer = BlowfishObscurer::Create();
  obscurer->Reveal(obscurer->Obscure(u"hunter2"));
  obscurer->Reveal(u"garbage");
  Common::RemoveTraceLogic(&recorder);
  EXPECT_EQ(recorder.texts.find("hunter2"), std::string::npos);
}

TEST(Credentials, SerializedAsTwoEntries) {
  const struct {
    Common::WString user;
    const char* written;
  } cases[] = {
      {u"alice", "<UserName>alice</UserName><Password>pw</Password>"},
      {Common::WString(u"\u0002x"), "<UserName>&#2;x</UserName><Password></Password>"},
      {Common::WString(u"\u0002"), "<UserName>&#2;</UserName><Password>pw</Password>"},
  };
  for (const auto& c : cases) {
    auto writer = Serialization::XMLPacketSerializer::Create(2, 0);
    Serialization::Serialize(*writer, Common::Credentials{c.user, u"pw"});
    std::vector<uint8_t> out;
    writer->Finish(out);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              std::string("\xEF\xBB\xBF<XML_SERIALIZER>") + c.written + "</XML_SERIALIZER>");
  }
  const auto& traits = *Serialization::LogonTraits();
  ASSERT_EQ(traits.size(), 1u);
  EXPECT_EQ(traits[0].name, "Is");
  EXPECT_EQ(traits[0].type, "StringValue");
  EXPECT_EQ(traits[0].value, u"AccessManagement::Logon");
  EXPECT_EQ(&Serialization::LogonTraits(), &Serialization::LogonTraits());
}

}  // namespace
