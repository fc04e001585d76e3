// Helpers of the tuple SQL tests: the bindings of a translation as text, and requests over patterns.
#ifndef VELRUN_TESTS_DML_SQL_SQL_TEST_SUPPORT_H_
#define VELRUN_TESTS_DML_SQL_SQL_TEST_SUPPORT_H_

#include <string>

#include "common/text.h"
#include "dml/sql/value_bindings.h"

namespace DmlTest {

// "n0=7 n1=13 s0=x": numbers first, then strings, as Apply binds them.
inline std::string BindingsText(const Dml::SqliteValueBindings& bindings) {
  std::string out;
  for (size_t i = 0; i < bindings.Numbers().size(); ++i) {
    if (!out.empty()) out += ' ';
    out += "n" + std::to_string(i) + "=" + std::to_string(bindings.Numbers()[i]);
  }
  for (size_t i = 0; i < bindings.Strings().size(); ++i) {
    if (!out.empty()) out += ' ';
    out += "s" + std::to_string(i) + "=" + Common::ToUtf8(bindings.Strings()[i]);
  }
  return out;
}

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SQL_SQL_TEST_SUPPORT_H_
