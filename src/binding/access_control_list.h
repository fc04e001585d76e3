// Core::AccessControlList: what a service lets the connected user do, as the service reports it:
// whether method calls and commands are allowed, with the exceptions to each rule.
#ifndef VELRUN_BINDING_ACCESS_CONTROL_LIST_H_
#define VELRUN_BINDING_ACCESS_CONTROL_LIST_H_

#include <set>
#include <string>
#include <utility>

#include "common/guid.h"
#include "serialization/serializer.h"

namespace Core {

struct AccessControlList {
  bool AllowMethodCalls = false;
  // (interface name, method name) pairs the rule does not hold for.
  std::set<std::pair<std::string, std::string>> MethodExclusions;
  bool AllowCommands = false;
  std::set<Common::Guid> CommandExclusions;
};

// "AllowMethodCalls", "MethodExclusions", "AllowCommands", "CommandExclusions", in this order.
Serialization::Serializer& WriteFields(Serialization::Serializer& serializer, const AccessControlList& acl);
// A field that cannot be read keeps its value; a set with a failing item is left empty.
Serialization::Deserializer& ReadFields(Serialization::Deserializer& deserializer, AccessControlList& acl);
const Serialization::TraitList& TypeTraitsOf(const AccessControlList*);
inline uint64_t ItemVersionOf(const AccessControlList*) { return 0; }

}  // namespace Core

#endif  // VELRUN_BINDING_ACCESS_CONTROL_LIST_H_
