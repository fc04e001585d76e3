// The integer unit builders: one per integer value type, chosen by an int mode, since a Python int
// carries no width or sign.
#ifndef VELRUN_PYBIND_UNITS_INTEGER_BUILDERS_H_
#define VELRUN_PYBIND_UNITS_INTEGER_BUILDERS_H_

#include <cstdint>
#include <map>
#include <memory>

#include "pybind/units/flat_factory.h"

namespace PyBind {

// Ids 2-9 (BYTE ... SQWORD) and 20-27 (ITEM_BYTE ... ITEM_SQWORD), each with a builder of its own.
void FillIntegerBuilders(std::map<int32_t, std::shared_ptr<IntegerUnitBuilder>>& table,
                         Por::Construction::UnitFactory& factory);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_INTEGER_BUILDERS_H_
