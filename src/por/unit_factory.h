// Por::Construction::UnitFactory: the interface through which units, traits and properties are made.
// Every creation returns a new object owned by the caller; units start without traits.
#ifndef VELRUN_POR_UNIT_FACTORY_H_
#define VELRUN_POR_UNIT_FACTORY_H_

#include <memory>

#include "por/construction.h"

namespace Por {
namespace Construction {

class UnitFactory : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<Unit> CreateNil() = 0;
#define VELRUN_POR_CREATE_SCALAR(name, type, index) virtual std::unique_ptr<Unit> Create##name(type value) = 0;
  VELRUN_POR_SCALAR_TYPES(VELRUN_POR_CREATE_SCALAR)
#undef VELRUN_POR_CREATE_SCALAR
#define VELRUN_POR_CREATE_COMPLEX(name, type, index) \
  virtual std::unique_ptr<Unit> Create##name(const type& value) = 0;
  VELRUN_POR_COMPLEX_TYPES(VELRUN_POR_CREATE_COMPLEX)
#undef VELRUN_POR_CREATE_COMPLEX
  virtual std::unique_ptr<Unit> CreateArray() = 0;
  virtual std::unique_ptr<Unit> CreateComposite() = 0;
  // A null unit: 0xFA000B.
  virtual std::unique_ptr<View::Trait> CreateTrait(const NameRef& name, std::unique_ptr<Unit> value) = 0;
  virtual std::unique_ptr<Property> CreateProperty(const NameRef& name, std::unique_ptr<Unit> unit) = 0;
};

}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_UNIT_FACTORY_H_
