// Reaching the array or composite value inside a unit.
//
// WithComposite and WithArray run a function on the value inside the unit's Accept: this works for
// every unit, views that make their values on the fly included. The Find forms (null for another
// value type) and the Get forms (Common::Error 0xFA000A naming the expected type) hand the value
// out, so they need a value that outlives Accept: one held by an in-memory unit (directly or
// through a view that passes it on). Any other array or composite value is refused with
// Por::ModuleError 0xFA0001 (PorTransientParts).
#ifndef VELRUN_POR_UTIL_VALUE_ACCESS_H_
#define VELRUN_POR_UTIL_VALUE_ACCESS_H_

#include <utility>

#include "por/construction.h"
#include "por/view.h"
#include "por/visitors.h"

namespace Por {
namespace Util {

namespace Detail {
template <class F>
class CompositeCall final : public View::NullVisitor {
 public:
  explicit CompositeCall(F& f) : f_(f) {}
  void VisitComposite(const View::CompositeValue& value) override {
    visited = true;
    f_(value);
  }
  bool visited = false;

 private:
  F& f_;
};

template <class F>
class ArrayCall final : public View::NullVisitor {
 public:
  explicit ArrayCall(F& f) : f_(f) {}
  void VisitArray(const View::ArrayValue& value) override {
    visited = true;
    f_(value);
  }
  bool visited = false;

 private:
  F& f_;
};

template <class F>
class RequiredCompositeCall final : public View::CompositeVisitor {
 public:
  explicit RequiredCompositeCall(F& f) : f_(f) {}
  void VisitComposite(const View::CompositeValue& value) override { f_(value); }

 private:
  F& f_;
};
}  // namespace Detail

// f(const View::CompositeValue&) when the unit is a composite; answers whether it was.
template <class F>
bool WithComposite(const View::Unit& unit, F f) {
  Detail::CompositeCall<F> call(f);
  unit.Accept(call);
  return call.visited;
}
// f(const View::ArrayValue&) when the unit is an array; answers whether it was.
template <class F>
bool WithArray(const View::Unit& unit, F f) {
  Detail::ArrayCall<F> call(f);
  unit.Accept(call);
  return call.visited;
}
// f(const View::CompositeValue&); a unit that is not a composite throws Common::Error 0xFA000A.
template <class F>
void WithRequiredComposite(const View::Unit& unit, F f) {
  Detail::RequiredCompositeCall<F> call(f);
  unit.Accept(call);
}

const View::CompositeValue* FindCompositeValue(const View::Unit& unit);
Construction::CompositeValue* FindConstructionCompositeValue(Construction::Unit& unit);
const View::CompositeValue& GetCompositeValue(const View::Unit& unit);
Construction::CompositeValue& GetConstructionCompositeValue(Construction::Unit& unit);

const View::ArrayValue* FindArrayValue(const View::Unit& unit);
Construction::ArrayValue* FindConstructionArrayValue(Construction::Unit& unit);
const View::ArrayValue& GetArrayValue(const View::Unit& unit);
Construction::ArrayValue& GetConstructionArrayValue(Construction::Unit& unit);
Modification::ArrayValue* FindModificationArrayValue(Modification::Unit& unit);

bool IsArray(const View::Unit& unit);
bool IsComposite(const View::Unit& unit);
bool HaveSameValueType(const View::Unit& a, const View::Unit& b);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_VALUE_ACCESS_H_
