// velrun.plain.Unit: a script's handle on one node of a unit tree. Navigation makes units that
// share the root; merge, consolidate and the constructor make new roots. Roots are never changed.
#ifndef VELRUN_PYBIND_UNITS_UNIT_CLASS_H_
#define VELRUN_PYBIND_UNITS_UNIT_CLASS_H_

#include <boost/python/object.hpp>

#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "pybind/runtime/conversions.h"
#include "pybind/units/unit_handle.h"

namespace PyBind {

class Unit {
 public:
  explicit Unit(const UnitHandle& handle) : handle_(handle) {}
  explicit Unit(UnitHandle&& handle) : handle_(std::move(handle)) {}
  Unit(const Unit& other) = default;
  virtual ~Unit() = default;

  // The node it designates (0x01FA0028 for an empty handle).
  const Por::View::Unit& GetUnit() const { return handle_.Resolve(); }
  const UnitHandle& GetHandle() const { return handle_; }

  // 0xFA000A naming the unit's value type as not expected.
  static Common::Error MakeTypeError(const Por::View::Unit& unit);

 private:
  UnitHandle handle_;
};

// Whether `value` is a Unit (or subclass instance).
bool IsUnitObject(const boost::python::object& value);

// A copy of the Unit inside `value` (sharing its root); None gives a Unit over the empty handle.
// Another object fails in the conversion ("pyerr" 2).
template <>
Unit ExtractOrThrow<Unit>(Common::LineTag tag, const boost::python::object& value);

// Registers Unit in the plain scope.
void RegisterPlainScope();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_UNIT_CLASS_H_
