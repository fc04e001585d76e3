#include "dml/client/options/key_attentive_mask.h"

#include "dml/object_key.h"
#include "por/util/paths.h"

namespace Dml {

std::unique_ptr<Por::Construction::Unit> KeyAttentiveMask::ApplyTo(const Por::View::Unit& object) {
  std::unique_ptr<Por::Construction::Unit> masked = PositiveMask::ApplyTo(object);
  if (HasObjectKey(*masked)) return masked;
  auto [path, key] = GetObjectKeyPath(object);
  if (key == nullptr) return masked;
  // The key may be the value of the trait: the unit carrying the trait is what goes back.
  const Por::View::Unit* carrier = Por::Util::FindUnitByPath(path, object);
  return Por::Util::BuildUnitAtPath(path, std::move(masked), *carrier, GetFactory());
}

}  // namespace Dml
