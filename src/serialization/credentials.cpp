#include "serialization/credentials.h"

namespace Serialization {

void Serialize(Serializer& serializer, const Common::Credentials& credentials) {
  const Common::WString& user = credentials.user_name;
  const bool marked = user.size() >= 2 && user[0] == u'\u0002';
  serializer.WriteWString(EntryInfo("UserName"), user);
  serializer.WriteWString(EntryInfo("Password"), marked ? Common::WString() : credentials.password);
}

const TraitList& LogonTraits() {
  static const TraitList traits =
      std::make_shared<std::vector<MetaInfoTrait>>(1, MetaInfoTrait{"Is", "StringValue", u"AccessManagement::Logon"});
  return traits;
}

}  // namespace Serialization
