#include "binding/component_info.h"

namespace Core {

ComponentInfoRegistry& ComponentInfoRegistry::Get() {
  // Left at exit: a late caller on another thread never meets a destroyed registry.
  static ComponentInfoRegistry* registry = new ComponentInfoRegistry();
  return *registry;
}

void ComponentInfoRegistry::Register(const ComponentInfo& info) {
  std::lock_guard<std::mutex> hold(lock_);
  infos_[info.GetComponentId()] = &info;
}

const ComponentInfo* ComponentInfoRegistry::Find(uint32_t component_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = infos_.find(component_id);
  return found == infos_.end() ? nullptr : found->second;
}

std::map<uint32_t, const ComponentInfo*> ComponentInfoRegistry::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return infos_;
}

}  // namespace Core
