// Por::Construction::FactoryRef: one-line helpers that make a unit of one value type through a
// factory, returning it or storing it in an owning output (destroying what the output held).
#ifndef VELRUN_POR_FACTORY_REF_H_
#define VELRUN_POR_FACTORY_REF_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Construction {
namespace FactoryRef {

inline std::unique_ptr<Unit> MakeNil(UnitFactory& factory) { return factory.CreateNil(); }

#define VELRUN_POR_MAKE_SCALAR(name, type, index)                                       \
  inline std::unique_ptr<Unit> Make##name##Unit(UnitFactory& factory, type value) {     \
    return factory.Create##name(value);                                                 \
  }                                                                                     \
  inline void Make##name(UnitFactory& factory, type value, std::unique_ptr<Unit>& out) { \
    out = factory.Create##name(value);                                                  \
  }
VELRUN_POR_SCALAR_TYPES(VELRUN_POR_MAKE_SCALAR)
#undef VELRUN_POR_MAKE_SCALAR

#define VELRUN_POR_MAKE_COMPLEX(name, type, index)                                              \
  inline std::unique_ptr<Unit> Make##name##Unit(UnitFactory& factory, const type& value) {      \
    return factory.Create##name(value);                                                         \
  }                                                                                             \
  inline void Make##name(UnitFactory& factory, const type& value, std::unique_ptr<Unit>& out) { \
    out = factory.Create##name(value);                                                          \
  }
VELRUN_POR_COMPLEX_TYPES(VELRUN_POR_MAKE_COMPLEX)
#undef VELRUN_POR_MAKE_COMPLEX

}  // namespace FactoryRef
}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_FACTORY_REF_H_
