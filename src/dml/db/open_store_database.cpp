#include "dml/db/open_store_database.h"

#include "data/sqlite/database.h"
#include "dml/db/service_database.h"
#include "dml/db/shared_connection.h"
#include "dml/db/store_file_lock.h"
#include "fs/file_object.h"
#include "fs/path_functions.h"

namespace Dml {
namespace {

constexpr int32_t kMultiThread = 1;  // read-write, create, no mutex

// The full path of the file, its directory made to exist.
Common::WString PrepareDirectory(const Common::WString& path) {
  const Common::WChar* rest = path.c_str();
  std::unique_ptr<i_dir> dir(open_dir_of_path(&rest));
  ensure_directory(dir.get());
  ensure_exists(dir.get());
  return (dir->path() != nullptr ? Common::WString(dir->path()) : Common::WString()) + rest;
}

}  // namespace

std::unique_ptr<Data::Database> OpenStoreDatabase(const Common::WString& path,
                                                  const std::shared_ptr<DbConfiguration>& configuration) {
  const Common::WString full_path = PrepareDirectory(path);
  std::unique_ptr<StoreFileLock> lock = StoreFileLock::Acquire(
      full_path, configuration->NeedsExclusiveFile() ? StoreFileLock::Mode::kExclusive : StoreFileLock::Mode::kShared);

  auto file = std::make_unique<Data::Sqlite::Database>(full_path, kMultiThread);
  {
    std::unique_ptr<Data::Connection> preparation = file->Open();
    configuration->ConfigureConnection(*preparation);
    configuration->InitializeInfo(*preparation);
  }
  auto service = std::make_unique<ServiceDatabase>(std::move(file), configuration);
  return std::make_unique<SharedConnectionDatabase>(configuration->DecorateDatabase(std::move(service)),
                                                    std::move(lock));
}

}  // namespace Dml
