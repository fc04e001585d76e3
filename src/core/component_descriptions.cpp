#include "core/component_descriptions.h"

#include <mutex>

namespace Core {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("core/component_descriptions.cpp");

constexpr ComponentTraits kComponents[] = {
    {186, 2, 1, true, 0, {0, 1}},  // Progresses, served by this process
    {198, 2, 3, false, 0, {0, 2}},  // ServiceCallsManager
    {221, 2, 3, true, 0, {0, 2}},   // ServiceManager
    {248, 6, 2, false, 0, {0, 2}},  // an access-management interface without a proxy
    {271, 9, 2, true, 1, {0, 2}},   // ViewManager
    {274, 3, 1, true, 1, {0, 2}},   // ObjectManager
    {304, 2, 5, false, 0, {0, 2}},  // MessageProcessor
    {346, 2, 2, false, 0, {2, 2}},  // CredentialsResolverManagerInternal
    {595, 5, 1, true, 0, {0, 2}},   // RemoteSessionManager
};

}  // namespace

const ComponentTraits* FindComponentTraits(uint32_t id) {
  for (const ComponentTraits& traits : kComponents)
    if (traits.id == id) return &traits;
  return nullptr;
}

Common::Error MakeNoSuchMethodInfo() { return Common::Error::Create(VELRUN_TAG(1), kErrorNoSuchMethodInfo); }

void RegisterComponentDescriptions() {
  static std::once_flag once;
  std::call_once(once, [] {
    ComponentInfoRegistry& registry = ComponentInfoRegistry::Get();
    registry.Register(GetComponentInfo<595>());
    registry.Register(GetComponentInfo<271>());
    registry.Register(GetComponentInfo<274>());
    registry.Register(GetComponentInfo<304>());
    registry.Register(GetComponentInfo<248>());
    registry.Register(GetComponentInfo<346>());
    registry.Register(GetComponentInfo<198>());
    registry.Register(GetComponentInfo<221>());
  });
}

}  // namespace Core
