#include "pybind/units/unit_monitor.h"

namespace PyBind {

uint64_t UnitAllocationsRegister(const std::shared_ptr<Por::Construction::Unit>&, const UnitMonitorRecord&) {
  return 0;
}

void UnitAllocationsAddRef(uint64_t) {}

void UnitAllocationsRelease(uint64_t) {}

}  // namespace PyBind
