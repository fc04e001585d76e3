// The statement parts of one compiled tuple query and the two assemblies of its SELECT text: the
// plain one (the distinct subjects of the output variable, for nested selects) and the full one
// (every tuple of the matching subjects, sorted, limited and offset, or their count).
//
// Dialect 0 wraps the inner select of the subjects in an outer select of their tuples from the main
// tuple table; the inner select is the outer loop (CROSS JOIN), so each subject's tuples come
// together and the subjects in the inner order. A sorted inner select always has a LIMIT clause
// (-1 when none was asked), without which SQLite would drop its ORDER BY. Dialect 1 answers the
// subjects themselves.
#ifndef VELRUN_DML_SQL_SELECT_ASSEMBLY_H_
#define VELRUN_DML_SQL_SELECT_ASSEMBLY_H_

#include <memory>
#include <vector>

#include "common/types.h"
#include "dml/sql/tuple_query.h"

namespace Dml {
namespace Tuples {

struct SelectParts {
  SelectParts(int dialect, const Common::WString& main_table) : dialect(dialect), main_table(main_table) {}

  void AddCondition(Common::WString text) { conditions.push_back(std::move(text)); }
  void AddSort(Common::WString text, bool descending);
  void AddFromItem(Common::WString text) { from_items.push_back(std::move(text)); }
  void SetLimit(std::shared_ptr<ConstraintParameter> limit, std::shared_ptr<ConstraintParameter> offset);

  int dialect;
  const Common::WString& main_table;
  std::vector<Common::WString> conditions;
  std::vector<Common::WString> order_items;
  std::vector<Common::WString> from_items;
  bool count = false;
  bool has_limit = false;
  std::shared_ptr<ConstraintParameter> limit;
  std::shared_ptr<ConstraintParameter> offset;
};

// The items in order with the separator between them.
Common::WString JoinTexts(const std::vector<Common::WString>& items, const char16_t* separator);
// Empty for an empty body; else the word (" WHERE"), a blank and the body.
Common::WString Clause(const char16_t* word, const Common::WString& body);

Common::WString AssemblePlain(SelectParts& parts);
// Takes the offset's text before the limit's, so the offset binds first.
Common::WString AssembleFull(SelectParts& parts);

}  // namespace Tuples
}  // namespace Dml

#endif  // VELRUN_DML_SQL_SELECT_ASSEMBLY_H_
