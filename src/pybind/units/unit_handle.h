// PyBind::UnitHandle: a script's reference to one node of a unit tree, as a shared immutable root
// and the path from the root to the node. Navigation appends steps and shares the root; operations
// that make new data make new roots. No node is cached: every use resolves the path again. A root
// may be a store's own version of an object: nothing changes a root once a handle holds it.
#ifndef VELRUN_PYBIND_UNITS_UNIT_HANDLE_H_
#define VELRUN_PYBIND_UNITS_UNIT_HANDLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "por/construction.h"
#include "por/name_ref.h"
#include "pybind/units/unit_monitor.h"

namespace PyBind {

struct UnitPathStep {
  static UnitPathStep Index(uint32_t index);
  static UnitPathStep Name(const Por::NameRef& name);

  // The child this step names, or: throwing, 0x01FA0029 (index on a unit that is not an array;
  // an index beyond the end is the unit model's 0xFA000F) or 0x01FA002A (missing property);
  // lenient, null.
  const Por::View::Unit* Apply(const Por::View::Unit& unit, bool throwing) const;

  uint32_t index = 0;
  bool has_index = false;
  bool is_index = false;
  Por::NameRef name;
};

class UnitHandle {
 public:
  // The empty handle: id 0, no root.
  UnitHandle() = default;
  // Whether others hold the root too (a store's version, a node of another root): such a root
  // outliving its last handle is no leak.
  enum class Sharing { kOwned, kShared };

  // Takes the new root and registers it under the record.
  UnitHandle(std::unique_ptr<Por::Construction::Unit> root, const UnitMonitorRecord& record);
  // The same for a shared root: kOwned when nothing else holds it.
  UnitHandle(std::shared_ptr<const Por::View::Unit> root, const UnitMonitorRecord& record,
             Sharing sharing = Sharing::kOwned);
  UnitHandle(const UnitHandle& other);
  UnitHandle(UnitHandle&& other) noexcept;
  UnitHandle& operator=(const UnitHandle& other);
  UnitHandle& operator=(UnitHandle&& other) noexcept;
  ~UnitHandle();

  bool IsEmpty() const { return root_ == nullptr; }
  // The node at the end of the path, valid while the handle lives. An empty handle throws
  // 0x01FA0028; a step that does not resolve throws as UnitPathStep::Apply does.
  const Por::View::Unit& Resolve() const;
  bool IsArray() const;
  bool IsComposite() const;
  bool IsData() const;

  UnitHandle ChildByIndex(uint32_t index) const;
  UnitHandle ChildByName(const Por::NameRef& name) const;
  // The handle of the predicate text's property path below this node. A missing property or a
  // trait token: in default mode the empty handle, else 0x01FA002A naming the whole text.
  UnitHandle Branch(const std::string& predicate, bool default_mode) const;
  void ForEachTrait(Por::ItemProcessor<const Por::View::Trait>& processor) const;

  uint64_t GetAllocationId() const { return id_; }
  const std::shared_ptr<const Por::View::Unit>& GetRoot() const { return root_; }
  const std::vector<UnitPathStep>& GetPath() const { return path_; }

 private:
  uint64_t id_ = 0;
  std::shared_ptr<const Por::View::Unit> root_;
  std::vector<UnitPathStep> path_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_HANDLE_H_
