#include "common/dynamic_caster.h"

namespace Common {

void DynamicCasterImpl::Register(const char* type_name, void* pointer) {
  if (type_name == nullptr || pointer == nullptr) return;
  interfaces_[type_name] = pointer;
}

void* DynamicCasterImpl::Find(const char* type_name) const {
  if (type_name == nullptr) return nullptr;
  // An object registers a few interfaces: comparing them in turn builds no key string.
  for (const auto& entry : interfaces_)
    if (entry.first == type_name) return entry.second;
  return nullptr;
}

}  // namespace Common
