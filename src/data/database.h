// The data layer's road to an SQL database: a database that opens connections, a connection that
// runs transactions, prepares commands and owns a command registry, and the hook that decorates
// every connection a decorating database opens.
//
// Begin, Commit and Rollback take a handler that receives the outcome exactly once and return the
// job, empty when the work completed inside the call (SQLite always does). Everything else is
// synchronous and throws Common::Error of the data layer (data/errors.h). A connection is used by
// one thread at a time; a database may open connections from several threads.
#ifndef VELRUN_DATA_DATABASE_H_
#define VELRUN_DATA_DATABASE_H_

#include <memory>
#include <string>

#include "async/action.h"
#include "common/types.h"
#include "data/command.h"

struct sqlite3;

namespace Data {

class CommandRegistry;
class CommandSet;

class Connection : public Common::NonCopyable {
 public:
  // Run the registry's "BEGIN", "COMMIT" and "ROLLBACK" commands. Commit and Rollback first clear
  // the in-use marks of the registry's sets. A missing definition throws 0x01290000.
  virtual std::shared_ptr<Async::Job> Begin(Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) = 0;
  // Gives up the connection's hold on its handle: later CreateCommand and ExecuteScript throw
  // 0x0129000C; commands made before keep working until destroyed.
  virtual void Close() = 0;
  // Prepares the first statement of the UTF-8 text at once. The caller owns the command.
  virtual std::unique_ptr<Data::Command> CreateCommand(const std::string& sql) = 0;
  // The SQLite handle (null once closed), for hooks and functions of decorators.
  virtual sqlite3* NativeHandle() = 0;
  // Lives as long as the connection.
  virtual CommandRegistry& Commands() = 0;
  // Runs every statement of the text, each stepped once. Decorated connections refuse scripts.
  virtual void ExecuteScript(const std::string& script) = 0;
};

class Database : public Common::NonCopyable {
 public:
  // A new connection, owned by the caller.
  virtual std::unique_ptr<Connection> Open() = 0;
  // For SQLite the file path; decorators answer their target's.
  virtual Common::WString Name() = 0;
  // The set's definitions are registered into every connection opened afterwards. Not to be
  // called while connections are being opened.
  virtual void AddCommandSet(std::shared_ptr<CommandSet> set) = 0;
};

// Applied to every connection a decorating database opens: configures it and gives it back, or
// wraps it in a new connection.
class ConnectionDecorator : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<Connection> Decorate(std::unique_ptr<Connection> connection) = 0;
};

}  // namespace Data

#endif  // VELRUN_DATA_DATABASE_H_
