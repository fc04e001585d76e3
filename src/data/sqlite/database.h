// The SQLite database: every Open makes a new connection with its own handle, whose registry holds
// the definitions of every command set added so far ("BEGIN", "COMMIT" and "ROLLBACK" of the
// "basic" set first).
#ifndef VELRUN_DATA_SQLITE_DATABASE_H_
#define VELRUN_DATA_SQLITE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "data/command_registry.h"
#include "data/database.h"

namespace Data {
namespace Sqlite {

class Database final : public Data::Database {
 public:
  // `multi_thread` not 0: connections are opened read-write, created when missing and without
  // SQLite's per-connection mutex (each is used by one thread at a time).
  Database(Common::WString path, int32_t multi_thread);

  // Throws 0x0129000B naming the path and SQLite's code when the file cannot be opened, and the
  // errors of preparing the sets' definitions.
  std::unique_ptr<Connection> Open() override;
  Common::WString Name() override { return path_; }
  void AddCommandSet(std::shared_ptr<CommandSet> set) override { sets_.push_back(std::move(set)); }

 private:
  const Common::WString path_;
  const int32_t multi_thread_;
  std::vector<std::shared_ptr<CommandSet>> sets_;
};

// The "basic" set: "BEGIN" ("BEGIN IMMEDIATE TRANSACTION": the write lock taken at once, waiting
// under the busy timeout), "COMMIT" and "ROLLBACK".
class BasicCommands final : public CommandSet {
 public:
  const char* Name() override { return "basic"; }
  void Register(CommandRegistry& registry) override;
};

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_DATABASE_H_
