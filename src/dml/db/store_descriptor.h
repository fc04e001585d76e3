// Dml::StoreDescriptor: the text that names a core's store: a scheme ("sqlite-v2://", "in-memory://",
// ...), a path, and optional store definitions, each after a "#".
#ifndef VELRUN_DML_DB_STORE_DESCRIPTOR_H_
#define VELRUN_DML_DB_STORE_DESCRIPTOR_H_

#include <set>

#include "common/types.h"

namespace Dml {

struct StoreDescriptor {
  // The text up to and including the first "://", empty without one.
  Common::WString scheme;
  // The rest up to the first "#".
  Common::WString path;
  // The pieces after the first "#", split at each further "#": sorted, duplicates merged. Empty
  // pieces count, but a text ending in its first "#" has none. They are store definitions.
  std::set<Common::WString> parameters;

  static StoreDescriptor Parse(const Common::WString& text);
  // Whether the scheme starts with `prefix`.
  bool SchemeStartsWith(const Common::WString& prefix) const { return scheme.compare(0, prefix.size(), prefix) == 0; }
};

// Whether the descriptor text begins with "config://", "external-sql://" or "postgresql://"
// (case-sensitively, at its first character).
bool IsConfigDescriptor(const Common::WString& text);
bool IsExternalSqlDescriptor(const Common::WString& text);
bool IsPostgreSqlDescriptor(const Common::WString& text);

}  // namespace Dml

#endif  // VELRUN_DML_DB_STORE_DESCRIPTOR_H_
