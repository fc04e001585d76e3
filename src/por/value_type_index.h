// Por::Util::ValueTypeIndex and GetValueTypeIndex: which of the seventeen value types a unit holds.
#ifndef VELRUN_POR_VALUE_TYPE_INDEX_H_
#define VELRUN_POR_VALUE_TYPE_INDEX_H_

#include "por/view.h"
#include "por/visitors.h"

namespace Por {
namespace Util {

// Holds one index, 17 (no type) until a setter runs; each setter sets the index of its type.
// It is the operation object of a visitor adaptor, so one visit leaves the unit's index here.
class ValueTypeIndex {
 public:
  int Get() const { return index_; }
#define VELRUN_POR_SETTER(name, cls, index) \
  void Set##name(const View::cls&) { index_ = index; }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_SETTER)
#undef VELRUN_POR_SETTER

  template <class V>
  void operator()(const V&) {
    index_ = V::kTypeIndex;
  }

 private:
  int index_ = Type::kNone;
};

// 0..16, or 17 when the unit's Accept visits nothing.
inline int GetValueTypeIndex(const View::Unit& unit) {
  ValueTypeIndex index;
  View::Detail::UnitVisitorAdaptor<ValueTypeIndex> adaptor(&index);
  unit.Accept(adaptor);
  return index.Get();
}

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_VALUE_TYPE_INDEX_H_
