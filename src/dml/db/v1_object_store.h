// The store type of version-1 store files ("filteredv1://" and descriptors of any scheme the
// repository does not know). Every object is kept twice: whole, as its image, and as flat tuple
// rows, which serve only to find objects by pattern and to count them; reads come from the images.
//
// Each store serves one transaction at a time, and each transaction runs in one SQLite transaction
// on its own connection handle. After Commit or Rollback a transaction takes no further operation
// (0xFC0001 "The store transaction has already ended."), except a Rollback, which then completes
// with success and touches nothing; destroying a transaction that did neither rolls it back.
//
// Over a filtered file, objects of the activity-history and protection-plan types keep rows only
// under the predicates of the file's table "IndexedPredicate" (their images stay whole), and rows
// that such objects got earlier under other predicates are purged a little at a time: while a
// store has any, a new transaction removes those of one object when a one-in-three draw comes up,
// and the purge stops for the store's life at the first draw that does not, or when none is left.
#ifndef VELRUN_DML_DB_V1_OBJECT_STORE_H_
#define VELRUN_DML_DB_V1_OBJECT_STORE_H_

#include <memory>

#include "data/database.h"
#include "dml/db/db_configuration.h"
#include "dml/db/sql_statements.h"
#include "dml/stores/object_store_type.h"

namespace Dml {

// The type over an opened store file (OpenStoreDatabase with `configuration`), which it owns; its
// stores must not outlive it. CreateStore creates the tables of the store's prefix when they are
// missing (throwing the schema's errors). `indexed_predicates`, when not null, makes the stores
// filter and purge as described above.
std::unique_ptr<ObjectStoreType> MakeSqlObjectStoreType(std::unique_ptr<Data::Database> database,
                                                        std::shared_ptr<DbConfiguration> configuration,
                                                        std::shared_ptr<const StringSet> indexed_predicates);
std::unique_ptr<ObjectStoreType> MakeSqlObjectStoreType(std::unique_ptr<Data::Database> database,
                                                        std::shared_ptr<DbConfiguration> configuration);

}  // namespace Dml

#endif  // VELRUN_DML_DB_V1_OBJECT_STORE_H_
