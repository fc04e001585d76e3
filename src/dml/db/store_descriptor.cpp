#include "dml/db/store_descriptor.h"

namespace Dml {

StoreDescriptor StoreDescriptor::Parse(const Common::WString& text) {
  StoreDescriptor descriptor;
  const size_t hash = text.find(u'#');
  const Common::WString head = text.substr(0, hash);
  const size_t scheme_end = head.find(u"://");
  const size_t path_start = scheme_end == Common::WString::npos ? 0 : scheme_end + 3;
  descriptor.scheme = head.substr(0, path_start);
  descriptor.path = head.substr(path_start);
  if (hash == Common::WString::npos) return descriptor;
  size_t start = hash + 1;
  for (;;) {
    const size_t next = text.find(u'#', start);
    descriptor.definitions.insert(text.substr(start, next == Common::WString::npos ? Common::WString::npos : next - start));
    if (next == Common::WString::npos) break;
    start = next + 1;
  }
  return descriptor;
}

}  // namespace Dml
