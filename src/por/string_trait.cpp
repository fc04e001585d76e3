#include "por/string_trait.h"

namespace Por {
namespace Construction {

void AddStringTrait(Unit& unit, const NameRef& name, const Common::WString& value, UnitFactory& factory) {
  unit.GetTraits().Add(factory.CreateTrait(name, factory.CreateString(value)));
}

}  // namespace Construction
}  // namespace Por
