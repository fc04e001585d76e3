// Allocation records of the roots that Python units are made over: the record a root is registered
// with, and the reference counting of its allocation id by the handles that share it.
//
// No root is tracked yet: registration answers id 0, and id 0 is ignored everywhere.
#ifndef VELRUN_PYBIND_UNITS_UNIT_MONITOR_H_
#define VELRUN_PYBIND_UNITS_UNIT_MONITOR_H_

#include <cstdint>
#include <memory>

#include "por/construction.h"

namespace PyBind {

// Allocator codes: the operation that made a root.
enum UnitAllocator : uint32_t {
  kAllocUntracked = 0,
  kAllocConstructor = 14,
  kAllocTraitIteration = 16,
  kAllocMerge = 17,
  kAllocConsolidate = 18,
  kAllocToFlat = 19,
  kAllocDiffToUnit = 20,
};

class UnitMonitorRecord {
 public:
  explicit UnitMonitorRecord(uint32_t allocator, uint64_t action_id = 0) : allocator_(allocator), action_id_(action_id) {}
  uint32_t GetAllocator() const { return allocator_; }
  uint64_t GetActionId() const { return action_id_; }

 private:
  uint32_t allocator_;
  uint64_t action_id_;
};

// The allocation id of a new root; 0 (untracked) for allocator code 0.
uint64_t UnitAllocationsRegister(const std::shared_ptr<Por::Construction::Unit>& root, const UnitMonitorRecord& record);
// Id 0 and unknown ids are ignored.
void UnitAllocationsAddRef(uint64_t id);
void UnitAllocationsRelease(uint64_t id);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_MONITOR_H_
