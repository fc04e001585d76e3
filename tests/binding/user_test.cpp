#include "binding/user.h"

#include <gtest/gtest.h>

#include <functional>

#include "serialization/xml_packet.h"

namespace {

using Serialization::EntryInfo;

// The body of a reply: the element "info" written by `write`, read back by a new deserializer.
std::vector<uint8_t> Packet(const std::function<void(Serialization::Serializer&)>& write) {
  std::unique_ptr<Serialization::XMLPacketSerializer> serializer = Serialization::XMLPacketSerializer::Create(3, 0);
  {
    Serialization::SerializerScope info(*serializer, EntryInfo("info"));
    write(*serializer);
  }
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  return bytes;
}

Core::User Read(const std::vector<uint8_t>& bytes, Core::User user) {
  std::unique_ptr<Serialization::XMLPacketDeserializer> deserializer =
      Serialization::XMLPacketDeserializer::Create(bytes.data(), bytes.size(), 0);
  Core::User::ReadEntry(*deserializer, EntryInfo("info"), user);
  return user;
}

bool Same(const Core::User& a, const Core::User& b) {
  return a.UID == b.UID && a.Name == b.Name && a.HasAdminPrivileges.is_null == b.HasAdminPrivileges.is_null &&
         a.HasAdminPrivileges.value == b.HasAdminPrivileges.value;
}

TEST(CoreUser, RoundTrip) {
  Core::User users[3];
  users[1].UID = u"S-1-5-21-7";
  users[1].Name = u"Zoë \"admin\" <root>";
  users[1].HasAdminPrivileges = {false, true};
  users[2].Name = u"guest";
  users[2].HasAdminPrivileges = {false, false};
  for (const Core::User& user : users) {
    Core::User stale;
    stale.UID = u"old";
    stale.HasAdminPrivileges = {false, true};
    EXPECT_TRUE(Same(Read(Packet([&](Serialization::Serializer& s) { Core::User::WriteFields(s, user); }), stale), user));
  }
}

TEST(CoreUser, AFieldMissingFromTheReplyKeepsItsValue) {
  Core::User before;
  before.UID = u"kept";
  before.Name = u"replaced";
  before.HasAdminPrivileges = {false, true};
  // "Name" alone: UID and the privileges stay.
  Core::User read = Read(Packet([](Serialization::Serializer& s) { s.WriteWString(EntryInfo("Name"), u"Ann"); }), before);
  EXPECT_EQ(read.Name, u"Ann");
  EXPECT_EQ(read.UID, u"kept");
  EXPECT_FALSE(read.HasAdminPrivileges.is_null);
  // A flag that says "not null" without its value leaves the privileges as they were.
  read = Read(Packet([](Serialization::Serializer& s) {
                s.WriteWString(EntryInfo("Name"), u"replaced");
                s.WriteWString(EntryInfo("UID"), u"kept");
                Serialization::SerializerScope field(s, EntryInfo("HasAdminPrivileges"));
                Serialization::SerializerScope optional(s, EntryInfo("optional_type"));
                s.WriteBool(EntryInfo("is_null"), false);
              }),
              before);
  EXPECT_TRUE(Same(read, before));
  // An explicit null clears them.
  read = Read(Packet([](Serialization::Serializer& s) {
                s.WriteWString(EntryInfo("Name"), u"replaced");
                s.WriteWString(EntryInfo("UID"), u"kept");
                Serialization::SerializerScope field(s, EntryInfo("HasAdminPrivileges"));
                Serialization::WriteOptionalBoolean(s, Serialization::OptionalBoolean());
              }),
              before);
  EXPECT_TRUE(read.HasAdminPrivileges.is_null);
  EXPECT_EQ(read.UID, u"kept");
}

}  // namespace
