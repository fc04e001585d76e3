// Core::User: who a service's caller is (the owner of an activity, the connected user of a
// service), with its codec for request and reply bodies.
#ifndef VELRUN_BINDING_USER_H_
#define VELRUN_BINDING_USER_H_

#include "common/types.h"
#include "serialization/optional_boolean.h"
#include "serialization/serializer.h"

namespace Core {

struct User {
  Common::WString UID;
  Common::WString Name;
  Serialization::OptionalBoolean HasAdminPrivileges;  // null until known

  static const Common::WString& TypeName();  // "Core::User"
  // Builds the type meta into `out`: {"Is", "StringValue", "Core::User"}.
  static void TypeMeta(Serialization::TraitList& out);
  // The process-wide type meta, made on first use.
  static const Serialization::TraitList& GetTypeMeta();

  // Writes "Name", "UID" and "HasAdminPrivileges", in this order, into the open element.
  static Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const User& user);
  // The entry's element holding the fields.
  static Serialization::Serializer& WriteEntry(Serialization::Serializer& serializer,
                                               const Serialization::EntryInfo& entry, const User& user);
  // Reads the three fields in the same order; a field that cannot be read keeps its value.
  static Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, User& user);
  // The entry's element holding the fields; an error of its close is dropped.
  static Serialization::Deserializer& ReadEntry(Serialization::Deserializer& deserializer,
                                                const Serialization::EntryInfo& entry, User& user);
};

// The record rules of the remote interfaces (binding/marshalling.h).
inline Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const User& user) {
  return User::WriteFields(serializer, user);
}
inline Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, User& user) {
  return User::ReadFields(deserializer, user);
}
inline const Serialization::TraitList& TypeTraitsOf(const User*) { return User::GetTypeMeta(); }
inline uint64_t ItemVersionOf(const User*) { return 0; }

}  // namespace Core

#endif  // VELRUN_BINDING_USER_H_
