// Fills the numbered placeholders "{0}" to "{9}" of the SQL templates of the tuple queries in one
// pass: a value put in is not scanned again, and a placeholder without a value stays as it is, so
// a template filled in part can be filled again later.
#ifndef VELRUN_DML_SQL_SQL_TEMPLATE_H_
#define VELRUN_DML_SQL_SQL_TEMPLATE_H_

#include <initializer_list>

#include "common/types.h"

namespace Dml {

Common::WString FillTemplate(Common::WStringView text, std::initializer_list<Common::WStringView> values);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_SQL_TEMPLATE_H_
