#include "data/sqlite/facade.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/tick_count.h"
#include "data/errors.h"

namespace Data {
namespace Sqlite {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("data/sqlite/facade.cpp");
// The sleeps between two tries of a lock, in milliseconds: short first, as SQLite's own busy
// timeout sleeps, then the last one over and over. A cancel is seen at the next try.
constexpr uint32_t kBusySleepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
// The lock wait bound of the thread's ScopedLockWaitLimit, if any.
thread_local uint32_t thread_wait_limit_ms = SqliteFacade::kBusyTimeoutMs;
}  // namespace

ScopedLockWaitLimit::ScopedLockWaitLimit(uint32_t ms) {
  thread_wait_limit_ms = std::min<uint32_t>(ms, SqliteFacade::kBusyTimeoutMs);
}

ScopedLockWaitLimit::~ScopedLockWaitLimit() { thread_wait_limit_ms = SqliteFacade::kBusyTimeoutMs; }

SqliteFacade::SqliteFacade(sqlite3* handle, Common::WString path) : handle_(handle), path_(std::move(path)) {
  sqlite3_busy_handler(handle_, &SqliteFacade::OnBusy, this);
}

int SqliteFacade::OnBusy(void* context, int count) {
  const auto* self = static_cast<const SqliteFacade*>(context);
  const uint32_t now = Common::GetTickCount();
  if (count == 0) self->busy_since_ = now;
  if (Async::IsStartCancelled()) {
    self->busy_cancelled_ = true;
    return 0;
  }
  const uint32_t waited = now - self->busy_since_;
  const uint32_t timeout = thread_wait_limit_ms;
  if (waited >= timeout) return 0;
  constexpr size_t kSleeps = sizeof(kBusySleepsMs) / sizeof(kBusySleepsMs[0]);
  const uint32_t sleep = kBusySleepsMs[std::min(static_cast<size_t>(count), kSleeps - 1)];
  sqlite3_sleep(static_cast<int>(std::min(sleep, timeout - waited)));
  return 1;
}

SqliteFacade::~SqliteFacade() {
  sqlite3* handle = handle_;
  handle_ = nullptr;
  if (sqlite3_close(handle) != SQLITE_OK) {
    // Statements are still open (0x0129000E). Destruction must complete, so the failure is dropped
    // and the handle is left to close itself once they are finalized, instead of leaking.
    sqlite3_close_v2(handle);
  }
}

sqlite3_stmt* SqliteFacade::Compile(const char* sql, const char** tail) const {
  if (handle_ == nullptr) throw Errors::Plain(VELRUN_TAG(2), kErrorConnectionClosed);
  sqlite3_stmt* statement = nullptr;
  const int result = sqlite3_prepare_v2(handle_, sql, -1, &statement, tail);
  if (result != SQLITE_OK) {
    Common::Error error = Errors::WithStatement(VELRUN_TAG(3), kErrorCannotPrepare, sql, result);
    error.SetCause(Errors::FromSqlite(VELRUN_TAG(4), handle_));
    throw error;
  }
  return statement;
}

std::unique_ptr<Statement> SqliteFacade::Prepare(const char* sql) const {
  const char* tail = nullptr;
  sqlite3_stmt* statement = Compile(sql, &tail);
  // Blanks and comments compile to no statement; stepping none would be a misuse.
  if (statement == nullptr) throw Errors::WithStatement(VELRUN_TAG(5), kErrorCannotPrepare, sql, 0);
  return std::make_unique<Statement>(statement, tail, *this);
}

void SqliteFacade::ExecuteScript(const char* script) const {
  const char* rest = script;
  while (*rest != '\0') {
    const char* tail = nullptr;
    sqlite3_stmt* statement = Compile(rest, &tail);
    // Only blanks and comments remain.
    if (statement == nullptr) return;
    Statement step(statement, tail, *this);
    if (Common::Error error = step.Step()) throw error;
    rest = tail;
    while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
  }
}

Common::Error SqliteFacade::UsageError() const {
  if (handle_ == nullptr) return Errors::Plain(VELRUN_TAG(8), kErrorConnectionClosed);
  Common::Error error = Errors::UsingDatabase(VELRUN_TAG(9), path_);
  error.SetCause(Errors::FromSqlite(VELRUN_TAG(10), handle_));
  return error;
}

Common::Error Statement::Step() { return Succeeded(StepCode()) ? Common::Error() : Failure(); }

int Statement::StepCode() {
  facade_.busy_cancelled_ = false;
  last_step_ = sqlite3_step(statement_);
  return last_step_;
}

Common::Error Statement::Failure() const {
  if ((last_step_ & 0xFF) == SQLITE_BUSY && facade_.BusyWaitCancelled())
    return Async::MakeCancelledError(VELRUN_TAG(12));
  Common::Error error =
      Errors::WithStatement(VELRUN_TAG(11), kErrorCannotExecute, sqlite3_sql(statement_), last_step_);
  error.SetCause(facade_.UsageError());
  return error;
}

int Statement::Reset() {
  last_step_ = 0;
  return sqlite3_reset(statement_);
}

void Statement::Finalize() {
  sqlite3_stmt* statement = statement_;
  statement_ = nullptr;
  if (statement != nullptr) sqlite3_finalize(statement);
}

}  // namespace Sqlite
}  // namespace Data
