#include "dml/db/obscured_values.h"

#include "dml/db/sql_statements.h"
#include "por/item_processor.h"
#include "por/util/filtering_walker.h"
#include "por/util/value_access.h"

namespace Dml {
namespace {

// Reports a unit's own value: scalars in full, OnComposite or OnArray without members.
class ValueOnlyGuide final : public Por::Util::TraitValueGuide {
 public:
  void Guide(Por::Util::TraitValueCrossroad& crossroad) override { crossroad.WalkValue(false); }
};

// The events of a depth-first walk (value, members, traits, as Por::Util::Walk orders them) of the
// units the filter passes; a unit it refuses goes with its name and everything below it.
class FilteredWalk {
 public:
  FilteredWalk(Por::Util::UnitFilter& filter, Por::Util::UnitWalker& walker) : filter_(filter), walker_(walker) {}

  void Unit(const Por::View::Unit& unit) {
    walker_.BeginUnit();
    ValueOnlyGuide value;
    Por::Util::WalkContent(unit, value, walker_);
    Por::Util::WithComposite(unit, [&](const Por::View::CompositeValue& composite) {
      auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        if (filter_.Accept(property.GetUnit())) {
          walker_.OnProperty(property.GetName());
          Unit(property.GetUnit());
        }
        return false;
      });
      composite.ForEach(each);
    });
    Por::Util::WithArray(unit, [&](const Por::View::ArrayValue& array) {
      auto each = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
        if (filter_.Accept(element)) Unit(element);
        return false;
      });
      array.ForEach(each);
    });
    auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      if (filter_.Accept(trait.GetValue())) {
        walker_.OnTrait(trait.GetName());
        Unit(trait.GetValue());
      }
      return false;
    });
    unit.GetTraits().ForEach(each);
    walker_.EndUnit();
  }

 private:
  Por::Util::UnitFilter& filter_;
  Por::Util::UnitWalker& walker_;
};

}  // namespace

void WalkWithoutObscured(const Por::View::Unit& unit, Por::Util::UnitWalker& walker) {
  Por::Util::FilterUnitByTraitName filter(kObscuredTrait);
  if (filter.Accept(unit)) FilteredWalk(filter, walker).Unit(unit);
}

void RemoveObscuredValues(Data::Connection& connection, const std::string& table) {
  // A mark is a row whose predicate ends in a trait step "^Obscured": an odd run of "^" before the
  // name, as a doubled "^" belongs to the name before it. The marked unit's path is the predicate
  // without that step. Below it lie the rows of the same object whose predicates go on with a
  // single "." or "^"; below the root, every row of the object. Stored texts are compared with
  // SUBSTR only, never as LIKE patterns.
  ExecuteSql(connection,
             "DELETE FROM " + table + " WHERE rowid IN (SELECT t.rowid FROM (SELECT DISTINCT Subject, "
             "SUBSTR(Predicate, 1, LENGTH(Predicate) - 9) AS Path FROM " + table +
             " WHERE Predicate LIKE '%^Obscured' AND (LENGTH(Predicate) - 8 - LENGTH(RTRIM(SUBSTR(Predicate, 1, "
             "LENGTH(Predicate) - 8), '^'))) % 2 = 1) AS m JOIN " + table +
             " AS t ON t.Subject = m.Subject WHERE m.Path = '' OR t.Predicate = m.Path OR (SUBSTR(t.Predicate, 1, "
             "LENGTH(m.Path)) = m.Path AND SUBSTR(t.Predicate, LENGTH(m.Path) + 1, 1) IN ('.', '^') AND "
             "SUBSTR(t.Predicate, LENGTH(m.Path) + 2, 1) <> SUBSTR(t.Predicate, LENGTH(m.Path) + 1, 1)))");
  ExecuteSql(connection, "DELETE FROM " + table + " WHERE Predicate LIKE '%^Obscured';");
}

}  // namespace Dml
