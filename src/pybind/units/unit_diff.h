// velrun.plain.UnitDiff: patches (a dot path and a value) collected in order and released as one
// packed diff unit, which Unit.merge applies.
#ifndef VELRUN_PYBIND_UNITS_UNIT_DIFF_H_
#define VELRUN_PYBIND_UNITS_UNIT_DIFF_H_

#include <memory>
#include <vector>

#include "common/types.h"
#include "por/construction.h"

namespace PyBind {

class UnitDiff {
 public:
  struct Patch {
    Common::WString path;
    std::shared_ptr<const Por::Construction::Unit> value;
  };

  void Add(Common::WString path, std::shared_ptr<const Por::Construction::Unit> value) {
    patches_.push_back({std::move(path), std::move(value)});
  }
  const std::vector<Patch>& Patches() const { return patches_; }

 private:
  std::vector<Patch> patches_;
};

// Registers UnitDiff in the current scope.
void RegisterUnitDiffClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_DIFF_H_
