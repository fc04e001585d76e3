// Runtime components: the long-lived services of the module runtime, registered by id at start-up
// and shut down, in ascending id order, when the runtime shuts down.
//
// A component publishes its service interface through Common::DynamicCaster. Components are
// registered on the importing thread during start-up; afterwards the map is only read.
#ifndef VELRUN_PYCOMMON_RUNTIME_COMPONENT_H_
#define VELRUN_PYCOMMON_RUNTIME_COMPONENT_H_

#include <cstdint>
#include <map>
#include <memory>

#include "common/dynamic_caster.h"

namespace PyBind {

// Component ids.
constexpr uint32_t kConnectionProtocolsId = 1;
constexpr uint32_t kConnectionRegistryId = 2;
constexpr uint32_t kMessengerRegistryId = 3;
constexpr uint32_t kStableConnectionRegistryId = 4;

class RuntimeComponent : public Common::DynamicCasterImpl {
 public:
  virtual uint32_t GetId() const = 0;
  // Ends the component's work; a Common::Error thrown here is traced and the runtime goes on.
  virtual void Shutdown() = 0;
};

// A component offering `Interface` under the fixed id `Id`.
template <class Interface, uint32_t Id>
class RuntimeComponentBase : public RuntimeComponent, public Interface {
 public:
  static constexpr uint32_t kId = Id;
  RuntimeComponentBase() { Register(Common::InterfaceName<Interface>(), static_cast<Interface*>(this)); }
  uint32_t GetId() const override { return Id; }
};

// Throws 0x01FA0009 "Cannot cast runtime component '{id}' to '{type_name}'.".
[[noreturn]] void ThrowComponentCastError(uint32_t id, const char* type_name);

// The components of one runtime by id. Not locked: see the file comment.
class ComponentMap {
 public:
  // Throws 0x01FA0008 when the id is taken; the first component stays.
  void Register(const std::shared_ptr<RuntimeComponent>& component);
  // Throws 0x01FA0007 for an id that is not registered.
  std::shared_ptr<RuntimeComponent> Get(uint32_t id) const;
  // Shuts every component down in ascending id order, then empties the map. The error of one
  // component is traced and does not stop the others.
  void ShutdownAll();
  void Clear() { components_.clear(); }

 private:
  std::map<uint32_t, std::shared_ptr<RuntimeComponent>> components_;
};

// The interface `Interface` of component `id` of `runtime` (anything with GetComponent); throws
// 0x01FA0007 or 0x01FA0009. The result shares ownership of the component.
template <class Interface, class Runtime>
std::shared_ptr<Interface> QueryRuntimeComponent(Runtime& runtime, uint32_t id) {
  std::shared_ptr<RuntimeComponent> component = runtime.GetComponent(id);
  Interface* found = Common::FindInterface<Interface>(*component);
  if (found == nullptr) ThrowComponentCastError(id, Common::InterfaceName<Interface>());
  return std::shared_ptr<Interface>(component, found);
}

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_RUNTIME_COMPONENT_H_
