// The owner of one SQLite connection handle, and the prepared statement that steps on it.
//
// The facade is shared by its connection and every command made from it, so the handle is closed
// only when all of them are gone, with no statement left open. Neither class has a lock: a handle
// is used by one thread at a time.
#ifndef VELRUN_DATA_SQLITE_FACADE_H_
#define VELRUN_DATA_SQLITE_FACADE_H_

#include <memory>
#include <string>

#include "common/error.h"
#include "common/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Data {
namespace Sqlite {

class Statement;

class SqliteFacade : public Common::NonCopyable {
 public:
  // Takes over an open handle. A statement that finds the file locked by another connection waits
  // for the lock up to kBusyTimeoutMs, and gives up as soon as the start it runs in is cancelled
  // (Async::IsStartCancelled): the step then fails with SQLITE_BUSY and BusyWaitCancelled is set.
  SqliteFacade(sqlite3* handle, Common::WString path);
  // Closes the handle; never throws.
  ~SqliteFacade() override;

  sqlite3* Handle() const { return handle_; }
  const Common::WString& Path() const { return path_; }

  // Prepares the first statement of the zero-terminated `sql`. Throws 0x0129000D with SQLite's
  // error as cause, or, when the text holds no statement (blanks, comments), with code 0 and no
  // cause.
  std::unique_ptr<Statement> Prepare(const char* sql) const;
  // Runs every statement of the text, each stepped once; the first failure ends the script and is
  // thrown, statements run before keep their effects.
  void ExecuteScript(const char* script) const;
  // The error of a failed use of the handle: 0x01290011 naming the file, caused by SQLite's own.
  Common::Error UsageError() const;
  // Whether the lock wait of the last step on the handle ended for its start's cancel.
  bool BusyWaitCancelled() const { return busy_cancelled_; }

  static constexpr int kBusyTimeoutMs = 60000;

 private:
  friend class Statement;

  // SQLite's busy handler: true to try the lock again after a short sleep.
  static int OnBusy(void* self, int count);

  // The first statement of `sql`, null when the text holds none; `tail` gets the text behind it.
  sqlite3_stmt* Compile(const char* sql, const char** tail) const;

  sqlite3* handle_;
  const Common::WString path_;
  // The lock wait in progress: its start, and whether it ended for a cancel (reset by each step).
  mutable uint32_t busy_since_ = 0;
  mutable bool busy_cancelled_ = false;
};

// Bounds the lock waits of every facade's busy handler on the calling thread while it lives (the
// checkpoint thread's restart of a long log waits a short time for the readers still in it): the
// handler stays the facade's, cancel-aware, only its wait ends sooner. Not nested.
class ScopedLockWaitLimit : public Common::NonCopyable {
 public:
  explicit ScopedLockWaitLimit(uint32_t ms);
  ~ScopedLockWaitLimit();
};

// One prepared statement, finalized with the wrapper.
class Statement {
 public:
  Statement(sqlite3_stmt* statement, const char* tail, const SqliteFacade& facade)
      : statement_(statement), tail_(tail), facade_(facade) {}
  ~Statement() { Finalize(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* Get() const { return statement_; }
  // The SQL text behind the compiled statement.
  const char* Tail() const { return tail_; }

  // One step. Empty on a row or at the end; otherwise 0x01290004 (the statement's text and the
  // step's code), caused by the facade's usage error, or the cancellation when a lock wait ended
  // for the start's cancel.
  Common::Error Step();
  // One step, answering SQLite's code; Failure() then gives the error of a failed step.
  int StepCode();
  Common::Error Failure() const;
  static bool Succeeded(int code) { return code == kRow || code == kDone || code == 0; }
  bool HasRow() const { return last_step_ == kRow; }
  // Back to the start, bindings kept; the library's status.
  int Reset();
  void Finalize();

 private:
  static constexpr int kRow = 100;
  static constexpr int kDone = 101;

  sqlite3_stmt* statement_;
  const char* tail_;
  const SqliteFacade& facade_;
  int last_step_ = 0;
};

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_FACADE_H_
