// The unit forms of the values an activity holds as "Owner", "Origin" and "Period": what the unit
// serializer makes of a value written as the entry "Root" with its version and type meta.
#ifndef VELRUN_TOL_HISTORY_VALUE_UNITS_H_
#define VELRUN_TOL_HISTORY_VALUE_UNITS_H_

#include <memory>

#include "binding/user.h"
#include "por/construction.h"
#include "por/unit_factory.h"
#include "core/activity_values.h"

namespace Tol {
namespace History {
namespace Plain {

// "Root" version 2.
std::unique_ptr<Por::Construction::Unit> UserToUnit(const Core::User& user, Por::Construction::UnitFactory& factory);
// "Root" version 1.
std::unique_ptr<Por::Construction::Unit> OriginToUnit(const ActivityOrigin& origin,
                                                      Por::Construction::UnitFactory& factory);
// "Root" version 1; each time carries "Measure" = "seconds".
std::unique_ptr<Por::Construction::Unit> PeriodToUnit(const ActivityTimePeriod& period,
                                                      Por::Construction::UnitFactory& factory);

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_VALUE_UNITS_H_
