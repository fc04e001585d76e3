// Opening a SQLite store file: its directory, its one-opener claim where the configuration needs
// one, the preparation of the file and the stack of databases that serves it.
#ifndef VELRUN_DML_DB_OPEN_STORE_DATABASE_H_
#define VELRUN_DML_DB_OPEN_STORE_DATABASE_H_

#include <memory>

#include "common/types.h"
#include "data/database.h"
#include "dml/db/db_configuration.h"

namespace Dml {

// 1. Creates the directory of `path` (what precedes its last "/", from the current directory),
//    with every missing parent; the file layer's error is thrown.
// 2. Claims the file (StoreFileLock) before touching it: exclusively when the configuration
//    NeedsExclusiveFile, else shared among the openers of one name; an opener the claim refuses
//    fails with "Store file '{0}' is already open." and nothing written.
// 3. Opens one connection on the file (created when missing; no SQLite mutex), runs
//    ConfigureConnection and InitializeInfo on it and closes it, also when a step fails.
// 4. Returns SharedConnectionDatabase(DecorateDatabase(ServiceDatabase(file))), which holds the
//    claim until it is destroyed.
// The databases see the full path of the file. Failures of any step are thrown and leave nothing
// open.
std::unique_ptr<Data::Database> OpenStoreDatabase(const Common::WString& path,
                                                  const std::shared_ptr<DbConfiguration>& configuration);

}  // namespace Dml

#endif  // VELRUN_DML_DB_OPEN_STORE_DATABASE_H_
