// The unit memory monitor: every root handed to scripts under a non-zero allocator code gets an
// allocation id, with its size, the operation that made it (allocator code), its action and the
// Python call stack of that moment; the handles that share the root count the id's uses. When the
// last handle goes while the unit still lives elsewhere, an "internal memory leak" line is traced,
// unless the root was registered as shared with its owner (a store's version).
// Scripts read it through velrun.plain.mem_stat and mem_get. A diagnostic: nothing depends on it.
//
// The bookkeeping has a lock of its own: handles may be copied and dropped on threads that do not
// hold the interpreter lock.
#ifndef VELRUN_PYBIND_UNITS_UNIT_MONITOR_H_
#define VELRUN_PYBIND_UNITS_UNIT_MONITOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "por/construction.h"
#include "pycommon/python_errors.h"

namespace PyBind {

// Allocator codes: the operation that made a root.
enum UnitAllocator : uint32_t {
  kAllocUntracked = 0,
  kAllocCredentials = 1,
  kAllocObjectKey = 2,         // dml.get_object_key
  kAllocViewPattern = 3,       // ViewSpec pattern
  kAllocViewOptions = 4,       // ViewSpec options
  kAllocSelectResult = 5,      // DmlService.select results
  kAllocDmlMessageKey = 6,     // keys of Dml queue messages
  kAllocDmlMessageObject = 7,  // objects and diffs of Dml queue messages
  kAllocItemKeyUnit = 8,       // ItemKey.to_unit
  kAllocItemTypeUnit = 9,      // ItemType.to_unit
  kAllocItemTypeExtensions = 10,
  kAllocItemAttributes = 11,
  kAllocItemUnit = 12,         // Item.to_unit
  kAllocTolResult = 13,        // TolService.get_result
  kAllocConstructor = 14,
  kAllocTolMessageValue = 15,  // values of Tol queue messages
  kAllocTraitIteration = 16,
  kAllocMerge = 17,
  kAllocConsolidate = 18,
  kAllocToFlat = 19,
  kAllocDiffToUnit = 20,
  kAllocApi = 21,  // units that the C interface's entries hand to scripts
};

class UnitMonitorRecord {
 public:
  // A non-zero code captures the running Python call stack: 0x01FA002B when no Python frame runs.
  explicit UnitMonitorRecord(uint32_t allocator, uint64_t action_id = 0);
  uint32_t GetAllocator() const { return allocator_; }
  uint64_t GetActionId() const { return action_id_; }
  // Shared by every record of the same stack; null for code 0.
  const std::shared_ptr<const PythonCallStack>& GetStack() const { return stack_; }

 private:
  uint32_t allocator_;
  uint64_t action_id_;
  std::shared_ptr<const PythonCallStack> stack_;
};

// The allocation id of a new root; 0 (untracked) for allocator code 0. A shared root (others hold
// it too: a store's version) never traces the leak line.
uint64_t UnitAllocationsRegister(const std::shared_ptr<const Por::View::Unit>& root, const UnitMonitorRecord& record,
                                 bool shared = false);
// Id 0 and unknown ids are ignored.
void UnitAllocationsAddRef(uint64_t id);
// The last release of an id whose unit still lives traces the leak line. Never throws.
void UnitAllocationsRelease(uint64_t id);

// The report of mem_stat: a Python dict literal of the totals and the tracked units grouped by
// call stack (UTF-8). A unit's size is taken when a report first needs it, so the totals count
// the units sized so far: the current total is exact at each report, the maximum is the highest
// total seen. A root held under several ids (the same stored version selected twice) counts once
// in the totals and once in each group.
std::string UnitAllocationsReport();
// The flat text of the tracked unit (UTF-8); empty when the id is not tracked or its unit is gone.
std::string UnitAllocationsObjectText(uint64_t id);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_MONITOR_H_
