// Dml::ProtocolsRepository: turns a core's store descriptor ("scheme://path#definition#...") into
// the store type its scheme names. A core dispatcher keeps one for its lifetime.
#ifndef VELRUN_DML_DB_PROTOCOLS_REPOSITORY_H_
#define VELRUN_DML_DB_PROTOCOLS_REPOSITORY_H_

#include <memory>

#include "common/types.h"
#include "dml/stores/object_store_type.h"

namespace Dml {

class ProtocolsRepository : public Common::NonCopyable {
 public:
  // Empty when no store type serves the descriptor; opening errors are thrown as Common::Error.
  virtual std::unique_ptr<ObjectStoreType> CreateStoreType(const Common::WString& descriptor) const = 0;
};

namespace Detail {

// The built-in schemes, compared case-sensitively with the parsed scheme: "in-memory://" (its path
// is not used; nothing is opened); "filteredv1://" (a filtered file of the first schema at the
// path); "sqlite-v2://" and "large-sqlite-v2://" (a file of the second schema at the path); any
// other scheme, the empty one included, opens its path as a plain file of the first schema.
// Store definitions after "#" make the composite type over the scheme's type (MakeObjectStoreType);
// a definition set that names one store twice with other content throws 0xFC0034.
class StaticProtocolsRepository final : public ProtocolsRepository {
 public:
  std::unique_ptr<ObjectStoreType> CreateStoreType(const Common::WString& descriptor) const override;
};

}  // namespace Detail
}  // namespace Dml

#endif  // VELRUN_DML_DB_PROTOCOLS_REPOSITORY_H_
