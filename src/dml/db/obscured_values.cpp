#include "dml/db/obscured_values.h"

#include "dml/db/sql_statements.h"
#include "por/util/composite_walker.h"
#include "por/util/filtering_walker.h"

namespace Dml {

void WalkWithoutObscured(const Por::View::Unit& unit, Por::Util::UnitWalker& walker) {
  Por::Util::CompositeWalker2UnitWalker adapter(walker);
  Por::Util::FilterUnitByTraitName filter(kObscuredTrait);
  Por::Util::FilteringCompositeWalker filtering(filter, adapter);
  Por::Util::DriveComposite(unit, filtering);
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
