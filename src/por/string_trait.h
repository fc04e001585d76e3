// Por::Construction::AddStringTrait: adds a trait holding a String value, as the servers mark units.
#ifndef VELRUN_POR_STRING_TRAIT_H_
#define VELRUN_POR_STRING_TRAIT_H_

#include "common/types.h"
#include "por/name_ref.h"
#include "por/unit_factory.h"

namespace Por {
namespace Construction {

// A String unit of `value` made by the factory, added as trait `name`; an identical trait already
// there makes it a no-op. Fails only as the factory and the trait set do.
void AddStringTrait(Unit& unit, const NameRef& name, const Common::WString& value, UnitFactory& factory);

}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_STRING_TRAIT_H_
