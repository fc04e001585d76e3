#include "data/sqlite/database.h"

#include <sqlite3.h>

#include "common/text.h"
#include "data/command_registry_impl.h"
#include "data/errors.h"
#include "data/sqlite/command.h"
#include "data/sqlite/facade.h"

namespace Data {
namespace Sqlite {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("data/sqlite/database.cpp");
constexpr int kMultiThreadFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
}  // namespace

namespace ConnectionImpl {

// A connection over one handle. The registry's commands share the facade, so Close alone leaves
// the handle open until the connection goes.
class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(std::shared_ptr<SqliteFacade> facade)
      : facade_(std::move(facade)), registry_(*this) {}
  // Lets go of the facade, then of the registry's commands: the handle closes with them.
  ~SqliteConnection() override { facade_.reset(); }

  std::shared_ptr<Async::Job> Begin(Async::ActionHandler& handler) override {
    return registry_.Command("BEGIN")->Execute(handler);
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    registry_.ResetSetUsage();
    return registry_.Command("COMMIT")->Execute(handler);
  }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    registry_.ResetSetUsage();
    return registry_.Command("ROLLBACK")->Execute(handler);
  }
  void Close() override { facade_.reset(); }
  std::unique_ptr<Data::Command> CreateCommand(const std::string& sql) override {
    if (facade_ == nullptr) throw Errors::Plain(VELRUN_TAG(1), kErrorConnectionClosed);
    return std::make_unique<SqliteCommand>(facade_->Prepare(sql.c_str()), facade_, sql);
  }
  sqlite3* NativeHandle() override { return facade_ != nullptr ? facade_->Handle() : nullptr; }
  CommandRegistry& Commands() override { return registry_; }
  void ExecuteScript(const std::string& script) override {
    if (facade_ == nullptr) throw Errors::Plain(VELRUN_TAG(2), kErrorConnectionClosed);
    facade_->ExecuteScript(script.c_str());
  }

 private:
  std::shared_ptr<SqliteFacade> facade_;
  CommandRegistryImpl registry_;
};

}  // namespace ConnectionImpl

Database::Database(Common::WString path, int32_t multi_thread) : path_(std::move(path)), multi_thread_(multi_thread) {
  sets_.push_back(std::make_shared<BasicCommands>());
}

std::unique_ptr<Connection> Database::Open() {
  const std::string path = Common::ToUtf8(path_);
  sqlite3* handle = nullptr;
  const int result = multi_thread_ != 0 ? sqlite3_open_v2(path.c_str(), &handle, kMultiThreadFlags, nullptr)
                                        : sqlite3_open(path.c_str(), &handle);
  if (result != SQLITE_OK) {
    // SQLite hands back a handle even when the open fails; it holds the message and must be closed.
    sqlite3_close(handle);
    throw Errors::CannotOpen(VELRUN_TAG(10), path_, result);
  }
  auto connection = std::make_unique<ConnectionImpl::SqliteConnection>(std::make_shared<SqliteFacade>(handle, path_));
  for (const auto& set : sets_) set->Register(connection->Commands());
  return connection;
}

void BasicCommands::Register(CommandRegistry& registry) {
  // A write lock from the start: a transaction that read first could not take it later once
  // another connection has written, and would fail at once instead of waiting for it.
  registry.Define("BEGIN", "BEGIN IMMEDIATE TRANSACTION");
  registry.Define("COMMIT", "COMMIT");
  registry.Define("ROLLBACK", "ROLLBACK");
}

}  // namespace Sqlite
}  // namespace Data
