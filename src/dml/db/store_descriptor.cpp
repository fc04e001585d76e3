#include "dml/db/store_descriptor.h"

namespace Dml {
namespace {

bool StartsWith(const Common::WString& text, const Common::WString& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

StoreDescriptor StoreDescriptor::Parse(const Common::WString& text) {
  StoreDescriptor descriptor;
  const size_t hash = text.find(u'#');
  const Common::WString head = text.substr(0, hash);
  const size_t scheme_end = head.find(u"://");
  const size_t path_start = scheme_end == Common::WString::npos ? 0 : scheme_end + 3;
  descriptor.scheme = head.substr(0, path_start);
  descriptor.path = head.substr(path_start);
  // "x#" has no definitions; "x##" has one, the empty text.
  if (hash == Common::WString::npos || hash + 1 == text.size()) return descriptor;
  size_t start = hash + 1;
  for (;;) {
    const size_t next = text.find(u'#', start);
    descriptor.parameters.insert(text.substr(start, next == Common::WString::npos ? Common::WString::npos : next - start));
    if (next == Common::WString::npos) break;
    start = next + 1;
  }
  return descriptor;
}

bool IsConfigDescriptor(const Common::WString& text) { return StartsWith(text, u"config://"); }
bool IsExternalSqlDescriptor(const Common::WString& text) { return StartsWith(text, u"external-sql://"); }
bool IsPostgreSqlDescriptor(const Common::WString& text) { return StartsWith(text, u"postgresql://"); }

}  // namespace Dml
