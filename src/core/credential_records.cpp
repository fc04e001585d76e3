#include "core/credential_records.h"

#include <utility>

#include "binding/marshalling.h"
#include "serialization/obscurer.h"

namespace AccessManagement {
namespace {

using Binding::ReadGuarded;
using Binding::WriteField;
using Serialization::EntryInfo;

Serialization::TraitMap MakeTraitMap(std::initializer_list<const char*> names) {
  Serialization::TraitMap map;
  for (const char* name : names) map[name] = Binding::ObscuredTextTraits();
  return map;
}

const Serialization::TraitList& FindTraits(const Serialization::TraitMap& map, const char* name) {
  static const Serialization::TraitList none;
  const auto found = map.find(name);
  return found == map.end() ? none : found->second;
}

template <class Credentials>
void WriteObscured(Serialization::Serializer& s, const Serialization::TraitMap& map, const Credentials& c) {
  WriteField(
      s, "Username", 0,
      [&](const EntryInfo& e) { s.WriteWString(e, Serialization::ObscureWithCurrent(c.UserName)); }, nullptr,
      FindTraits(map, "Username"));
  WriteField(
      s, "Password", 0,
      [&](const EntryInfo& e) { s.WriteWString(e, Serialization::ObscureWithCurrent(c.Password)); }, nullptr,
      FindTraits(map, "Password"));
}

void ReadText(Serialization::Deserializer& d, const char* name, Common::WString& out) {
  ReadGuarded([&] {
    Common::WString read;
    d.ReadWString(EntryInfo(name), read);
    out = std::move(read);
  });
}

void ReadRevealed(Serialization::Deserializer& d, const char* name, Common::WString& out) {
  ReadGuarded([&] {
    Common::WString read;
    d.ReadWString(EntryInfo(name), read);
    Common::WString revealed;
    out = Serialization::TryRevealWithCurrent(read, revealed) ? std::move(revealed) : std::move(read);
  });
}

}  // namespace

const Serialization::TraitMap& UnresolvedCredentialsTraitMap() {
  static const Serialization::TraitMap map = MakeTraitMap({"Username", "Password"});
  return map;
}

const Serialization::TraitMap& ResolvedCredentialsTraitMap() {
  static const Serialization::TraitMap map = MakeTraitMap({"Username", "Password"});
  return map;
}

const Serialization::TraitMap& TicketTraitMap() {
  static const Serialization::TraitMap map = MakeTraitMap({"Ticket"});
  return map;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const UnresolvedCredentials& logon) {
  WriteObscured(s, UnresolvedCredentialsTraitMap(), logon);
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const UnresolvedObscuredCredentials& logon) {
  WriteField(s, "Username", 0, [&](const EntryInfo& e) { s.WriteWString(e, logon.UserName); });
  WriteField(s, "Password", 0, [&](const EntryInfo& e) { s.WriteWString(e, logon.Password); });
  return s;
}

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const ResolvedCredentials& credentials) {
  WriteObscured(s, ResolvedCredentialsTraitMap(), credentials);
  return s;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, ResolvedCredentials& credentials) {
  ReadRevealed(d, "Username", credentials.UserName);
  ReadRevealed(d, "Password", credentials.Password);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, UnresolvedCredentials& logon) {
  ReadRevealed(d, "Username", logon.UserName);
  ReadRevealed(d, "Password", logon.Password);
  return d;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, UnresolvedObscuredCredentials& logon) {
  ReadText(d, "Username", logon.UserName);
  ReadText(d, "Password", logon.Password);
  return d;
}

VELRUN_DEFINE_TYPE_TRAITS(UnresolvedCredentials, "AccessManagement::UnresolvedCredentials")

VELRUN_DEFINE_TYPE_TRAITS(UnresolvedObscuredCredentials, "AccessManagement::UnresolvedObscuredCredentials")

VELRUN_DEFINE_TYPE_TRAITS(ResolvedCredentials, "AccessManagement::ResolvedCredentials")

namespace {

enum KeyStorageRecord { kObjectLocator, kObjectKey, kKeyStorageRef, kStoredKeyInternal };

const Serialization::TraitList& KeyStorageTraits(KeyStorageRecord record) {
  static const Serialization::TraitList lists[] = {
      Binding::MakeTypeTraitList("AccessManagement::ObjectLocator"),
      Binding::MakeTypeTraitList("AccessManagement::ObjectKey"),
      Binding::MakeTypeTraitList("AccessManagement::KeyStorageRef"),
      Binding::MakeTypeTraitList("AccessManagement::StoredKeyInternal")};
  return lists[record];
}

}  // namespace

const Serialization::TraitList& ObjectLocatorTypeTraits() { return KeyStorageTraits(kObjectLocator); }
const Serialization::TraitList& ObjectKeyTypeTraits() { return KeyStorageTraits(kObjectKey); }
const Serialization::TraitList& KeyStorageRefTypeTraits() { return KeyStorageTraits(kKeyStorageRef); }
const Serialization::TraitList& StoredKeyInternalTypeTraits() { return KeyStorageTraits(kStoredKeyInternal); }

}  // namespace AccessManagement
