// The unit forms of the default owner, origin and period, written out by hand: what the unit
// serializer makes of each written as "Root". The root composite carries "Version" and the type
// meta, an optional its "IsOptional" and null flag, a time its field meta.
#ifndef VELRUN_TESTS_TOL_VALUE_GOLDENS_H_
#define VELRUN_TESTS_TOL_VALUE_GOLDENS_H_

#include "por/unit_fixtures.h"

namespace TolTest {

using Por::Testing::UnitPtr;

inline UnitPtr Root(UnitPtr composite, uint64_t version, const char16_t* type) {
  using namespace Por::Testing;
  return With(With(std::move(composite), "Version", QW(version)), "Is", Str(type));
}
inline UnitPtr UserGolden() {
  using namespace Por::Testing;
  return Root(Comp({{"Name", Str(u"")},
                    {"UID", Str(u"")},
                    {"HasAdminPrivileges", With(With(Nil(), "IsOptional", Str(u"optional_type")), "is_null", Bool(true))}}),
              2, u"Core::User");
}
inline UnitPtr OriginGolden() {
  using namespace Por::Testing;
  return Root(Comp({{"ParentProcess", GuidU(Common::Guid())}, {"ParentActivity", GuidU(Common::Guid())}}), 1,
              u"Tol::ActivityOrigin");
}
inline UnitPtr Seconds(int64_t value) {
  using namespace Por::Testing;
  return With(SQW(value), "Measure", Str(u"seconds"));
}
inline UnitPtr PeriodGolden() {
  using namespace Por::Testing;
  return Root(Comp({{"CreationTime", Seconds(0)}, {"StartTime", Seconds(0)}, {"FinishTime", Seconds(0)}}), 1,
              u"Tol::ActivityTimePeriod");
}

}  // namespace TolTest

#endif  // VELRUN_TESTS_TOL_VALUE_GOLDENS_H_
