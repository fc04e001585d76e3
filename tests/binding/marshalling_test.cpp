// The records of the remote interfaces: each one round-trips through its writer and reader, and
// the rules of fields, vectors, sets, optional records and obscured texts hold on the wire.
#include "binding/marshalling.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/access_control_list.h"
#include "binding/interface_info.h"
#include "binding/user.h"
#include "core/credential_records.h"
#include "core/message_records.h"
#include "dml/view_management.h"
#include "por/unit_fixtures.h"
#include "por/util/unit_compare.h"
#include "serialization/obscurer.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace {

using Serialization::EntryInfo;
using SharedUnit = std::shared_ptr<const Por::View::Unit>;

const std::string kHead = "\xEF\xBB\xBF<XML_SERIALIZER>";
const std::string kTail = "</XML_SERIALIZER>";

SharedUnit Text(const char16_t* text) { return SharedUnit(Por::Testing::Str(text).release()); }

bool SameUnit(const SharedUnit& a, const SharedUnit& b) {
  if (a == nullptr || b == nullptr) return a == b;
  return Por::Util::UnitsEqual(*a, *b);
}

Common::Guid MakeGuid(uint8_t seed) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return Common::Guid::FromBytes(bytes);
}

// The record as the element "p" of a packet written at `version`, without the packet's frame.
template <class R>
std::string Write(const R& record, uint64_t version = 0) {
  auto serializer = Serialization::XMLPacketSerializer::Create(2, 0);
  serializer->SetVersion(version);
  WriteRecordEntry(*serializer, EntryInfo("p"), record);
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  std::string text(bytes.begin(), bytes.end());
  return text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
}

// Reads the element "p" of `xml` into `out`.
template <class R>
void Read(const std::string& xml, R& out, uint64_t version = 0) {
  const std::string packet = kHead + xml + kTail;
  auto deserializer = Serialization::XMLPacketDeserializer::Create(
      reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), version);
  ReadRecordEntry(*deserializer, EntryInfo("p"), out);
}

template <class R>
R RoundTrip(const R& record, uint64_t version = 0) {
  R out;
  Read(Write(record, version), out, version);
  return out;
}

TEST(MarshallingTest, EveryRecordRoundTrips) {
  const Common::Guid g1 = MakeGuid(1), g2 = MakeGuid(40), g3 = MakeGuid(90);
  struct Case {
    const char* record;
    std::function<bool()> round_trips;
  };
  const Case cases[] = {
      {"Dml::ViewSpec",
       [&] {
         Dml::ViewSpec spec(Text(u"pattern"), nullptr);
         Dml::ViewSpec out = RoundTrip(spec);
         return SameUnit(out.pattern, spec.pattern) && out.options == nullptr;
       }},
      {"Subscription", [&] { return RoundTrip(Dml::ViewManagement::Subscription{77}).id == 77; }},
      {"TopicID",
       [&] {
         auto out = RoundTrip(Dml::ViewManagement::TopicID{5, 0xFFFFFFFF});
         return out.subscriber == 5 && out.interest == 0xFFFFFFFF;
       }},
      {"TopicSpec",
       [&] {
         Dml::ViewManagement::TopicSpec spec{9, Dml::ViewSpec(Text(u"a"), Text(u"b"))};
         auto out = RoundTrip(spec, 1);
         return out.subscription == 9 && SameUnit(out.interest.pattern, spec.interest.pattern) &&
                SameUnit(out.interest.options, spec.interest.options);
       }},
      {"Topic",
       [&] {
         Dml::ViewManagement::Topic topic{{3, 4}, {Text(u"x"), nullptr, Text(u"y")}};
         auto out = RoundTrip(topic);
         return out.id.subscriber == 3 && out.id.interest == 4 && out.content.size() == 3 &&
                SameUnit(out.content[0], topic.content[0]) && out.content[1] == nullptr &&
                SameUnit(out.content[2], topic.content[2]);
       }},
      {"SubscriptionContent",
       [&] {
         Dml::ViewManagement::SubscriptionContent content;
         content.topicUpdates = {{1, Text(u"k"), nullptr}, {2, nullptr, Text(u"u")}};
         auto out = RoundTrip(content);
         return out.topicUpdates.size() == 2 && out.topicUpdates[0].type == 1 &&
                SameUnit(out.topicUpdates[0].key, content.topicUpdates[0].key) &&
                out.topicUpdates[1].type == 2 && SameUnit(out.topicUpdates[1].packedUpdate, content.topicUpdates[1].packedUpdate);
       }},
      {"Tol::ControlMessage",
       [&] {
         Tol::ControlMessage message{g1, {12, Text(u"solution")}, g2};
         auto out = RoundTrip(message, 5);
         return out.Subject == g1 && out.Operation.Action == 12 &&
                SameUnit(out.Operation.Solution, message.Operation.Solution) && out.TargetMachine == g2;
       }},
      {"Tol::CommandMessage",
       [&] {
         Tol::CommandMessage message;
         message.ID = u"id \u00e9";
         message.Command = g1;
         message.Argument = Text(u"arg");
         message.HasOrigin = true;
         message.Origin = {g2, g3};
         message.TargetMachine = g3;
         message.ForceQueue = "queue";
         auto out = RoundTrip(message, 5);
         return out.ID == message.ID && out.Command == g1 && SameUnit(out.Argument, message.Argument) &&
                out.HasOrigin && out.Origin.ParentProcess == g2 && out.Origin.ParentActivity == g3 &&
                out.Environment == nullptr && out.TargetMachine == g3 && out.ForceQueue == "queue";
       }},
      {"UnresolvedCredentials",
       [&] {
         auto out = RoundTrip(AccessManagement::UnresolvedCredentials{u"user", u"secret"});
         return out.UserName == u"user" && out.Password == u"secret";
       }},
      {"UnresolvedObscuredCredentials",
       [&] {
         auto out = RoundTrip(AccessManagement::UnresolvedObscuredCredentials{u"already", u"obscured"});
         return out.UserName == u"already" && out.Password == u"obscured";
       }},
      {"ResolvedCredentials",
       [&] {
         auto out = RoundTrip(AccessManagement::ResolvedCredentials{u"user", u""});
         return out.UserName == u"user" && out.Password.empty();
       }},
      {"Core::AccessControlList",
       [&] {
         Core::AccessControlList acl;
         acl.AllowMethodCalls = true;
         acl.MethodExclusions = {{"ViewManager", "CloseView"}, {"A", "B"}};
         acl.CommandExclusions = {g1, g2};
         auto out = RoundTrip(acl);
         return out.AllowMethodCalls && !out.AllowCommands && out.MethodExclusions == acl.MethodExclusions &&
                out.CommandExclusions == acl.CommandExclusions;
       }},
      {"ServiceManagement::InterfaceInfo",
       [&] {
         auto out = RoundTrip(ServiceManagement::InterfaceInfo{271, 2, 1, 0x80000000u});
         return out.ID == 271 && out.Version == 2 && out.MinVersion == 1 && out.Features == 0x80000000u;
       }},
      {"Core::User",
       [&] {
         Core::User user;
         user.UID = u"S-1-22-1-1000";
         user.Name = u"someone";
         user.HasAdminPrivileges = {false, true};
         auto out = RoundTrip(user);
         return out.UID == user.UID && out.Name == user.Name && !out.HasAdminPrivileges.is_null &&
                out.HasAdminPrivileges.value;
       }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.round_trips()) << c.record;
}

TEST(MarshallingTest, FieldVersionsAndTypeTraitsOnTheWire) {
  const std::string view_spec_trait = "<traits><trait  name=\"Is\" type=\"StringValue\">Dml::ViewSpec</trait></traits>";
  const std::string empty_units = "<Pattern><is_empty>1</is_empty></Pattern><Options><is_empty>1</is_empty></Options>";
  // At version 1 the interest is marked with version 2; at version 2 it is not.
  EXPECT_EQ(Write(Dml::ViewManagement::TopicSpec{4, {}}, 1),
            "<p><Subscription>4</Subscription><Interest version=\"2\">" + empty_units + view_spec_trait +
                "</Interest></p>");
  EXPECT_EQ(Write(Dml::ViewManagement::TopicSpec{4, {}}, 2),
            "<p><Subscription>4</Subscription><Interest>" + empty_units + view_spec_trait + "</Interest></p>");
  // At the message processor's version 5 the operation keeps its trait but has no version mark.
  const std::string control = Write(Tol::ControlMessage{}, 5);
  EXPECT_NE(control.find("<Operation><Action>0</Action>"), std::string::npos) << control;
  EXPECT_NE(control.find("<trait  name=\"Is\" type=\"StringValue\">Tol::Decision</trait>"), std::string::npos);
  // An empty subscription spec is an empty element.
  EXPECT_EQ(Write(Dml::ViewManagement::SubscriptionSpec{}), "<p></p>");
  // Vector items carry the version scope and the trait of their type.
  Dml::ViewManagement::SubscriptionContent content;
  content.topicUpdates.resize(1);
  EXPECT_EQ(Write(content, 1),
            "<p><TopicUpdates><vector><item version=\"2\"><Type>3</Type><Key><is_empty>1</is_empty></Key>"
            "<PackedUpdate><is_empty>1</is_empty></PackedUpdate><traits><trait  name=\"Is\" "
            "type=\"StringValue\">Dml::ViewManagement::ViewUpdate</trait></traits></item></vector></TopicUpdates></p>");
  EXPECT_EQ(Write(Dml::ViewManagement::SubscriptionContent{}), "<p><TopicUpdates><vector></vector></TopicUpdates></p>");
}

TEST(MarshallingTest, OptionalOriginOfACommandMessage) {
  Tol::CommandMessage message;
  const std::string absent = Write(message, 5);
  EXPECT_NE(absent.find("<Origin><optional_type><is_null>1</is_null></optional_type></Origin>"), std::string::npos)
      << absent;
  message.HasOrigin = true;
  const std::string present = Write(message, 5);
  EXPECT_NE(present.find("<Origin><optional_type><is_null>0</is_null><value version=\"1\"><ParentProcess>"),
            std::string::npos)
      << present;
  EXPECT_NE(present.find("Tol::ActivityOrigin</trait></traits></value></optional_type></Origin>"), std::string::npos);
  // The wide-text id is the fifth field.
  EXPECT_LT(present.find("<Environment>"), present.find("<ID>"));
  EXPECT_LT(present.find("<ID>"), present.find("<TargetMachine>"));
}

TEST(MarshallingTest, ReadersKeepWhatAFieldCannotGive) {
  // Updates without "Type" keep the default 3.
  Dml::ViewManagement::SubscriptionContent content;
  Read("<p><TopicUpdates><vector><item><Key><is_empty>1</is_empty></Key></item><item/></vector></TopicUpdates></p>",
       content);
  ASSERT_EQ(content.topicUpdates.size(), 2u);
  EXPECT_EQ(content.topicUpdates[0].type, 3u);
  EXPECT_EQ(content.topicUpdates[1].type, 3u);
  // A reply without "Features" keeps the old features and reads the rest.
  ServiceManagement::InterfaceInfo info{1, 1, 1, 42};
  Read("<p><ID>271</ID><Version>2</Version><MinVersion>1</MinVersion></p>", info);
  EXPECT_EQ(info.ID, 271u);
  EXPECT_EQ(info.Version, 2u);
  EXPECT_EQ(info.Features, 42u);
  // Names are case-sensitive: a field under another name is missing.
  Dml::ViewManagement::TopicID id{8, 9};
  Read("<p><subscriber>1</subscriber><Interest>10</Interest></p>", id);
  EXPECT_EQ(id.subscriber, 8u);
  EXPECT_EQ(id.interest, 10u);
}

TEST(MarshallingTest, SetsReadConsecutiveItemsAndCollapseEqualOnes) {
  const Common::Guid g = MakeGuid(7), h = MakeGuid(70);
  const std::string gt = Common::Guid::ToString(g), ht = Common::Guid::ToString(h);
  struct Case {
    std::string commands;
    size_t expected;
  };
  const Case cases[] = {
      {"<set></set>", 0},
      // Equal items collapse into one.
      {"<set><item>" + gt + "</item><item>" + gt + "</item></set>", 1},
      // A foreign element ends the set: the third item is not read.
      {"<set><item>" + gt + "</item><item>" + ht + "</item><other/><item>" + Common::Guid::ToString(MakeGuid(3)) +
           "</item></set>",
       2},
  };
  for (const Case& c : cases) {
    Core::AccessControlList acl;
    acl.CommandExclusions = {MakeGuid(99)};
    Read("<p><AllowMethodCalls>1</AllowMethodCalls><CommandExclusions>" + c.commands + "</CommandExclusions></p>", acl);
    EXPECT_EQ(acl.CommandExclusions.size(), c.expected) << c.commands;
    EXPECT_TRUE(acl.AllowMethodCalls);
  }
  // A failing item (a pair without "second") leaves the set empty.
  Core::AccessControlList pairs;
  pairs.MethodExclusions = {{"x", "y"}};
  Read("<p><MethodExclusions><set><item><first>a</first><second>b</second></item><item><first>c</first></item>"
       "</set></MethodExclusions></p>",
       pairs);
  EXPECT_TRUE(pairs.MethodExclusions.empty());
  // A missing "set" leaves the set as it was.
  Core::AccessControlList acl;
  acl.CommandExclusions = {g};
  Read("<p><CommandExclusions><vector/></CommandExclusions></p>", acl);
  EXPECT_EQ(acl.CommandExclusions.size(), 1u);
}

// Wraps texts in brackets: shows which obscurer ran.
class BracketObscurer : public Serialization::Obscurer {
 public:
  Common::WString Obscure(const Common::WString& text) override { return u"[" + text + u"]"; }
  Common::WString Reveal(const Common::WString& text) override {
    if (text.size() < 2 || text.front() != u'[' || text.back() != u']') return Common::WString();
    return text.substr(1, text.size() - 2);
  }
  std::vector<uint8_t> ObscureBytes(const std::vector<uint8_t>& bytes) override { return bytes; }
  std::vector<uint8_t> RevealBytes(const std::vector<uint8_t>& bytes) override { return bytes; }
};

TEST(MarshallingTest, CredentialsUseTheThreadsObscurerAndKeepWhatDoesNotReveal) {
  BracketObscurer brackets;
  Serialization::Obscurer* previous = Serialization::SetThreadObscurer(&brackets);
  const std::string xml = Write(AccessManagement::ResolvedCredentials{u"user", u"pw"});
  EXPECT_EQ(xml,
            "<p><Username>[user]<traits><trait  name=\"Obscured\" type=\"NilValue\"></trait></traits></Username>"
            "<Password>[pw]<traits><trait  name=\"Obscured\" type=\"NilValue\"></trait></traits></Password></p>");
  // Texts the caller obscured travel as they are, without a trait.
  EXPECT_EQ(Write(AccessManagement::UnresolvedObscuredCredentials{u"a", u"b"}),
            "<p><Username>a</Username><Password>b</Password></p>");
  AccessManagement::ResolvedCredentials read{u"old", u"old"};
  Read("<p><Username>[name]</Username><Password>plain</Password></p>", read);
  EXPECT_EQ(read.UserName, u"name");
  EXPECT_EQ(read.Password, u"plain");  // kept as read
  Serialization::SetThreadObscurer(previous);
  // Other threads keep the default obscurer.
  const std::string other = Write(AccessManagement::ResolvedCredentials{u"user", u"pw"});
  EXPECT_EQ(other.find("[user]"), std::string::npos);
}

TEST(MarshallingTest, TheDefaultObscurerRevealsOnlyItsOwnTexts) {
  for (const Common::WString& text : {Common::WString(u""), Common::WString(u"p\u00e4ss")}) {
    Common::WString out = u"untouched";
    ASSERT_TRUE(Serialization::TryRevealWithCurrent(Serialization::ObscureWithCurrent(text), out));
    EXPECT_EQ(out, text);
  }
  for (const Common::WString& text : {Common::WString(u""), Common::WString(u"plain text"), Common::WString(u"AAAA"),
                                     Common::WString(u"\u4e00\u4e01")}) {
    Common::WString out = u"untouched";
    EXPECT_FALSE(Serialization::TryRevealWithCurrent(text, out));
    EXPECT_EQ(out, u"untouched");
  }
}

}  // namespace
}  // namespace Binding
