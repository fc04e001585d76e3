// Core::ComponentInfo: the description of one remote component (its id, interface version and
// per-method pairs), and Core::ComponentInfoRegistry, the process-wide map from component id to
// description that the start-up registration fills.
#ifndef VELRUN_BINDING_COMPONENT_INFO_H_
#define VELRUN_BINDING_COMPONENT_INFO_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "common/error.h"

namespace Core {

// Method index outside 1 .. method count.
constexpr uint32_t kErrorNoSuchMethodInfo = 0xB9000C;

class ComponentInfo {
 public:
  virtual uint32_t GetComponentId() const = 0;
  virtual bool GetBoolProperty() const = 0;
  // Success and `out` for 1 <= index <= method count; else 0xB9000C (no text) and `out` untouched.
  virtual Common::Error GetMethodInfo(uint32_t index, std::pair<uint32_t, uint32_t>& out) const = 0;
  virtual uint64_t GetVersion() const = 0;
  virtual uint64_t GetMinVersion() const = 0;
  virtual uint32_t GetIntProperty() const = 0;
  virtual ~ComponentInfo() = default;
};

// Safe for any number of threads. Descriptions are not owned: they live until exit.
class ComponentInfoRegistry {
 public:
  // The process-wide registry, made on first use.
  static ComponentInfoRegistry& Get();

  // Inserts or replaces the entry under the description's component id.
  void Register(const ComponentInfo& info);
  // Null when no description is registered under `component_id`.
  const ComponentInfo* Find(uint32_t component_id) const;
  std::map<uint32_t, const ComponentInfo*> Snapshot() const;

 private:
  mutable std::mutex lock_;
  std::map<uint32_t, const ComponentInfo*> infos_;
};

}  // namespace Core

#endif  // VELRUN_BINDING_COMPONENT_INFO_H_
