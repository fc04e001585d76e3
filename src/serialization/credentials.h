// Credentials in packets: the pair written as the entries "UserName" and "Password", and the trait
// list that marks a unit made of them as a logon.
#ifndef VELRUN_SERIALIZATION_CREDENTIALS_H_
#define VELRUN_SERIALIZATION_CREDENTIALS_H_

#include "common/types.h"
#include "serialization/serializer.h"

namespace Common {

struct Credentials {
  WString user_name;
  WString password;
};

}  // namespace Common

namespace Serialization {

// Writes "UserName" and "Password" as wide strings (version 0, no category, no traits). A user
// name of two or more characters starting with U+0002 gets an empty password.
void Serialize(Serializer& serializer, const Common::Credentials& credentials);

// The one trait {"Is", "StringValue", "AccessManagement::Logon"}, made once.
const TraitList& LogonTraits();

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_CREDENTIALS_H_
