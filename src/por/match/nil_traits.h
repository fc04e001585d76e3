// Por::Util::RemoveNilTraits: drops the traits named "Nil" that counter units pick up.
#ifndef VELRUN_POR_MATCH_NIL_TRAITS_H_
#define VELRUN_POR_MATCH_NIL_TRAITS_H_

#include <memory>

#include "por/construction.h"

namespace Por {
namespace Util {

// Removes every trait named "Nil" from the unit; a null pointer is left alone.
void RemoveNilTraits(std::unique_ptr<Construction::Unit>& unit);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_MATCH_NIL_TRAITS_H_
