// Dml::KeyAttentiveMask: the mask of the "Mask" read option. It trims an object to the properties
// the mask names (Por::PositiveMask) and never loses the object's key: when the trimmed object no
// longer holds a key while the object did, the unit carrying the key is put back at its path.
#ifndef VELRUN_DML_CLIENT_OPTIONS_KEY_ATTENTIVE_MASK_H_
#define VELRUN_DML_CLIENT_OPTIONS_KEY_ATTENTIVE_MASK_H_

#include <memory>

#include "por/mask.h"

namespace Dml {

class KeyAttentiveMask : public Por::PositiveMask {
 public:
  // An empty mask throws 0xAC0003.
  KeyAttentiveMask(std::shared_ptr<const Por::View::Unit> mask, Por::Construction::UnitFactory& factory)
      : PositiveMask(std::move(mask), factory) {}

  // A key path that runs through a unit of the trimmed object that is not a composite throws the
  // unit model's error.
  std::unique_ptr<Por::Construction::Unit> ApplyTo(const Por::View::Unit& object) override;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_KEY_ATTENTIVE_MASK_H_
