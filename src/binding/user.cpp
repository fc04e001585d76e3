#include "binding/user.h"

#include "binding/type_metas.h"
#include "por/interface_names.h"

namespace Core {
namespace {

// Reads one field; a failure leaves it as it was and reading goes on.
template <class Read>
void Guarded(Read read) {
  try {
    read();
  } catch (const Common::Error&) {
  }
}

void ReadText(Serialization::Deserializer& deserializer, const char* name, Common::WString& out) {
  Common::WString read;
  deserializer.ReadWString(Serialization::EntryInfo(name), read);
  out = std::move(read);
}

}  // namespace

const Common::WString& User::TypeName() { return Por::InterfaceNames::CoreUser(); }

void User::TypeMeta(Serialization::TraitList& out) { Tol::MakeTypeTraits(TypeName(), out); }

const Serialization::TraitList& User::GetTypeMeta() {
  static const Serialization::TraitList meta = [] {
    Serialization::TraitList made;
    TypeMeta(made);
    return made;
  }();
  return meta;
}

Serialization::Serializer& User::WriteFields(Serialization::Serializer& serializer, const User& user) {
  {
    Serialization::VersionScope version(serializer, 0);
    serializer.WriteWString(Serialization::EntryInfo("Name"), user.Name);
  }
  {
    Serialization::VersionScope version(serializer, 0);
    serializer.WriteWString(Serialization::EntryInfo("UID"), user.UID);
  }
  Serialization::VersionScope version(serializer, 0);
  Serialization::SerializerScope element(serializer, Serialization::EntryInfo("HasAdminPrivileges"));
  return Serialization::WriteOptionalBoolean(serializer, user.HasAdminPrivileges);
}

Serialization::Serializer& User::WriteEntry(Serialization::Serializer& serializer,
                                            const Serialization::EntryInfo& entry, const User& user) {
  Serialization::SerializerScope element(serializer, entry);
  return WriteFields(serializer, user);
}

Serialization::Deserializer& User::ReadFields(Serialization::Deserializer& deserializer, User& user) {
  Guarded([&] { ReadText(deserializer, "Name", user.Name); });
  Guarded([&] { ReadText(deserializer, "UID", user.UID); });
  Guarded([&] {
    Serialization::OptionalBoolean read;
    {
      Serialization::DeserializerElementScope element(deserializer, Serialization::EntryInfo("HasAdminPrivileges"));
      Serialization::ReadOptionalBoolean(deserializer, read);
    }
    user.HasAdminPrivileges = read;
  });
  return deserializer;
}

Serialization::Deserializer& User::ReadEntry(Serialization::Deserializer& deserializer,
                                             const Serialization::EntryInfo& entry, User& user) {
  Serialization::DeserializerElementScope element(deserializer, entry);
  return ReadFields(deserializer, user);
}

}  // namespace Core
