// Por::Util::GetUnitValue: reads the value of a unit that must hold one value type.
#ifndef VELRUN_POR_UNIT_VALUE_H_
#define VELRUN_POR_UNIT_VALUE_H_

#include <type_traits>

#include "por/module_error.h"
#include "por/view.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace Detail {

template <class T>
using ViewValueClass = std::conditional_t<std::is_arithmetic<T>::value, View::ScalarValue<T>, View::ComplexValue<T>>;

template <class T>
struct ValueGetter {
  T* out;
  void operator()(const ViewValueClass<T>& value) { *out = value.Get(); }
  template <class V>
  void operator()(const V&) {
    ThrowTypeMismatch(TypeIndexOf<T>::value, V::kTypeIndex);
  }
};

}  // namespace Detail

// Copies the unit's value into `out`; a unit of another value type throws Por::ModuleError 0xFA000A
// (expected: T's type, actual: the unit's).
template <class T>
void GetUnitValue(const View::Unit& unit, T& out) {
  Detail::ValueGetter<T> getter{&out};
  View::Detail::UnitVisitorAdaptor<Detail::ValueGetter<T>> adaptor(&getter);
  unit.Accept(adaptor);
}

template <class T>
T GetUnitValue(const View::Unit& unit) {
  T value{};
  GetUnitValue(unit, value);
  return value;
}

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UNIT_VALUE_H_
