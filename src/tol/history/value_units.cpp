#include "tol/history/value_units.h"

#include "por/serialization/por_serializer.h"

namespace Tol {
namespace History {
namespace Plain {
namespace {

template <class Value>
std::unique_ptr<Por::Construction::Unit> ToUnit(const Value& value, uint64_t version,
                                                const Serialization::TraitList& type_meta,
                                                Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> unit;
  {
    std::unique_ptr<Por::Serialization::PorAwareSerializer> serializer =
        Por::Serialization::CreatePORSerializer(factory, unit);
    Serialization::EntryInfo root("Root", version);
    root.traits_one = type_meta;
    Value::WriteEntry(*serializer, root, value);
  }
  return unit;
}

}  // namespace

std::unique_ptr<Por::Construction::Unit> UserToUnit(const Core::User& user, Por::Construction::UnitFactory& factory) {
  return ToUnit(user, 2, Core::User::GetTypeMeta(), factory);
}

std::unique_ptr<Por::Construction::Unit> OriginToUnit(const ActivityOrigin& origin,
                                                      Por::Construction::UnitFactory& factory) {
  return ToUnit(origin, 1, ActivityOrigin::GetTypeMeta(), factory);
}

std::unique_ptr<Por::Construction::Unit> PeriodToUnit(const ActivityTimePeriod& period,
                                                      Por::Construction::UnitFactory& factory) {
  return ToUnit(period, 1, ActivityTimePeriod::GetTypeMeta(), factory);
}

}  // namespace Plain
}  // namespace History
}  // namespace Tol
