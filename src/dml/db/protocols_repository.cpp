#include "dml/db/protocols_repository.h"

#include "dml/db/db_configuration.h"
#include "dml/db/db_object_store.h"
#include "dml/db/memory_object_store.h"
#include "dml/db/open_store_database.h"
#include "dml/db/sql_statements.h"
#include "dml/db/store_descriptor.h"
#include "dml/db/v1_object_store.h"
#include "dml/stores/composite_store_type.h"

namespace Dml {
namespace Detail {

std::unique_ptr<ObjectStoreType> StaticProtocolsRepository::CreateStoreType(const Common::WString& descriptor) const {
  // Nothing is opened or made for a descriptor that cannot be used.
  CheckStoreDescriptor(descriptor);
  const StoreDescriptor parsed = StoreDescriptor::Parse(descriptor);
  std::unique_ptr<ObjectStoreType> base;
  if (parsed.scheme == u"in-memory://") {
    base = std::make_unique<InMemoryObjectStoreType>();
  } else if (parsed.scheme == u"sqlite-v2://") {
    base = OpenDbObjectStoreType(parsed.path, std::make_shared<SqliteConfiguration>());
  } else if (parsed.scheme == u"large-sqlite-v2://") {
    base = OpenDbObjectStoreType(parsed.path, std::make_shared<LargeSqliteDbConfiguration>());
  } else if (parsed.scheme == u"filteredv1://") {
    auto configuration = std::make_shared<FilteredSqliteV1Configuration>();
    std::unique_ptr<Data::Database> database = OpenStoreDatabase(parsed.path, configuration);
    std::shared_ptr<const StringSet> indexed = LoadIndexedPredicates(*database);
    base = MakeSqlObjectStoreType(std::move(database), std::move(configuration), std::move(indexed));
  } else {
    // Any other scheme, the empty one included, opens its path as a file of the first schema.
    auto configuration = std::make_shared<SqliteV1Configuration>();
    std::unique_ptr<Data::Database> database = OpenStoreDatabase(parsed.path, configuration);
    base = MakeSqlObjectStoreType(std::move(database), std::move(configuration));
  }
  return MakeObjectStoreType(descriptor, std::move(base));
}

}  // namespace Detail
}  // namespace Dml
