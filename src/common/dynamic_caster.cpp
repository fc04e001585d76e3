#include "common/dynamic_caster.h"

namespace Common {

void DynamicCasterImpl::Register(const char* type_name, void* pointer) {
  if (type_name == nullptr || pointer == nullptr) return;
  interfaces_[type_name] = pointer;
}

void* DynamicCasterImpl::Find(const char* type_name) const {
  if (type_name == nullptr) return nullptr;
  auto it = interfaces_.find(type_name);
  return it != interfaces_.end() ? it->second : nullptr;
}

}  // namespace Common
