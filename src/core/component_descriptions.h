// The descriptions of the remote components of the system, one ComponentInfoImpl<N> per
// component id N, and their registration in Core::ComponentInfoRegistry.
#ifndef VELRUN_CORE_COMPONENT_DESCRIPTIONS_H_
#define VELRUN_CORE_COMPONENT_DESCRIPTIONS_H_

#include <cstdint>
#include <utility>

#include "binding/component_info.h"

namespace Core {

// The constants of one component.
struct ComponentTraits {
  uint32_t id;
  uint32_t methods;
  uint64_t version;
  bool bool_property;
  uint32_t int_property;
  std::pair<uint32_t, uint32_t> method_pair;  // the same for every method of the component
};

// The table of the system's components; null for an unknown id.
const ComponentTraits* FindComponentTraits(uint32_t id);

template <uint32_t N>
class ComponentInfoImpl final : public ComponentInfo {
 public:
  uint32_t GetComponentId() const override { return N; }
  bool GetBoolProperty() const override { return traits_->bool_property; }
  Common::Error GetMethodInfo(uint32_t index, std::pair<uint32_t, uint32_t>& out) const override;
  uint64_t GetVersion() const override { return traits_->version; }
  uint64_t GetMinVersion() const override { return 1; }
  uint32_t GetIntProperty() const override { return traits_->int_property; }

 private:
  const ComponentTraits* traits_ = FindComponentTraits(N);
};

// The one description of component N, made on first use (thread-safe) and kept until exit.
template <uint32_t N>
const ComponentInfo& GetComponentInfo() {
  static_assert(N == 186 || N == 198 || N == 221 || N == 248 || N == 271 || N == 274 || N == 304 || N == 346 ||
                    N == 595,
                "a component of the system");
  static const ComponentInfoImpl<N>* info = new ComponentInfoImpl<N>();
  return *info;
}

// Registers the descriptions of 595, 271, 274, 304, 248, 346, 198 and 221, in this order; 186 is
// reached through its stub only. Idempotent: called at module start and by the first users.
void RegisterComponentDescriptions();

// The error of GetMethodInfo for an index outside 1 .. count (exposed for the template).
Common::Error MakeNoSuchMethodInfo();

template <uint32_t N>
Common::Error ComponentInfoImpl<N>::GetMethodInfo(uint32_t index, std::pair<uint32_t, uint32_t>& out) const {
  if (index == 0 || index >= traits_->methods + 1) return MakeNoSuchMethodInfo();
  out = traits_->method_pair;
  return Common::Error();
}

}  // namespace Core

#endif  // VELRUN_CORE_COMPONENT_DESCRIPTIONS_H_
