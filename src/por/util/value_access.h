// Reaching the array or composite value inside a unit. The Find forms answer null for a unit of
// another value type; the Get forms throw Common::Error 0xFA000A naming the expected type.
#ifndef VELRUN_POR_UTIL_VALUE_ACCESS_H_
#define VELRUN_POR_UTIL_VALUE_ACCESS_H_

#include "por/construction.h"
#include "por/view.h"

namespace Por {
namespace Util {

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
