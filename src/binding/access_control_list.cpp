#include "binding/access_control_list.h"

#include "binding/marshalling.h"

namespace Core {

using Serialization::EntryInfo;

Serialization::Serializer& WriteFields(Serialization::Serializer& s, const AccessControlList& acl) {
  Binding::WriteField(s, "AllowMethodCalls", 0, [&](const EntryInfo& e) { s.WriteBool(e, acl.AllowMethodCalls); });
  Binding::WriteField(s, "MethodExclusions", 0,
                      [&](const EntryInfo& e) { Binding::WriteSet(s, e, acl.MethodExclusions); });
  Binding::WriteField(s, "AllowCommands", 0, [&](const EntryInfo& e) { s.WriteBool(e, acl.AllowCommands); });
  Binding::WriteField(s, "CommandExclusions", 0,
                      [&](const EntryInfo& e) { Binding::WriteSet(s, e, acl.CommandExclusions); });
  return s;
}

Serialization::Deserializer& ReadFields(Serialization::Deserializer& d, AccessControlList& acl) {
  Binding::ReadGuarded([&] { acl.AllowMethodCalls = d.ReadBool(EntryInfo("AllowMethodCalls")); });
  Binding::ReadGuarded([&] { Binding::ReadSet(d, EntryInfo("MethodExclusions"), acl.MethodExclusions); });
  Binding::ReadGuarded([&] { acl.AllowCommands = d.ReadBool(EntryInfo("AllowCommands")); });
  Binding::ReadGuarded([&] { Binding::ReadSet(d, EntryInfo("CommandExclusions"), acl.CommandExclusions); });
  return d;
}

VELRUN_DEFINE_TYPE_TRAITS(AccessControlList, "Core::AccessControlList")

}  // namespace Core
