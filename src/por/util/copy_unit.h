// Deep copies of units made through a given factory: the way the system takes ownership of data it
// was only shown (any View implementation in, independent Construction units out).
#ifndef VELRUN_POR_UTIL_COPY_UNIT_H_
#define VELRUN_POR_UTIL_COPY_UNIT_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// Value, properties, elements and traits at every depth; the result shares nothing with the source
// (an Error value is recreated by CreateError). Failures of the source or the factory pass through
// and leave nothing behind.
std::unique_ptr<Construction::Unit> CopyUnit(const View::Unit& source, Construction::UnitFactory& factory);
// The same copy for shared ownership (in memory, the count shares the root's block).
std::shared_ptr<Construction::Unit> CopyUnitShared(const View::Unit& source, Construction::UnitFactory& factory);

// The value with everything inside it, without the source unit's own traits.
std::unique_ptr<Construction::Unit> CopyUnitValue(const View::Unit& source, Construction::UnitFactory& factory);
// A new composite (or array) unit without traits holding deep copies of the properties (elements).
std::unique_ptr<Construction::Unit> CopyCompositeValue(const View::CompositeValue& source,
                                                       Construction::UnitFactory& factory);
std::unique_ptr<Construction::Unit> CopyArrayValue(const View::ArrayValue& source, Construction::UnitFactory& factory);

// Adds a copy of every trait of `source` to `destination` (exact duplicates are dropped by Add).
void CopyTraitsTo(const View::Traits& source, Construction::Traits& destination, Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_COPY_UNIT_H_
