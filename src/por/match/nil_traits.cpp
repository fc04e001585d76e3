#include "por/match/nil_traits.h"

#include "por/util/traits.h"

namespace Por {
namespace Util {

void RemoveNilTraits(std::unique_ptr<Construction::Unit>& unit) {
  if (unit) RemoveTraits(*unit, "Nil");
}

}  // namespace Util
}  // namespace Por
