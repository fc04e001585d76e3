// One SQLite connection and one transaction for every store of a store file.
//
// SharedConnectionDatabase opens its inner database once, on the first Open, and hands out handles
// that all run on that connection and its prepared commands, each with its own selection of
// command sets. SharedTransactionConnection counts the holders inside the one transaction: the
// first Begin opens it, the last Commit ends it, the first Rollback abandons it for everybody, and
// until every holder has left, no holder joins and no COMMIT is sent.
//
// Where this differs from plain counting: a Commit after another holder's Rollback fails with
// 0xFC0001 "Shared transaction has been rolled back." (nothing of the holder was committed); a
// COMMIT that fails and leaves SQLite inside the transaction is followed by a ROLLBACK, so the next
// Begin can start afresh; the first Opens may race.
#ifndef VELRUN_DML_DB_SHARED_CONNECTION_H_
#define VELRUN_DML_DB_SHARED_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/sync.h"
#include "data/delegating.h"
#include "dml/db/store_file_lock.h"

namespace Dml {

// What became of one transaction of a shared connection: open until its COMMIT has completed
// (committed, or rolled back when it failed) or a holder rolled it back. A holder whose Commit was
// only counted learns from it whether its work reached the file.
class SharedTransactionOutcome : public Common::NonCopyable {
 public:
  enum State { kOpen, kCommitted, kRolledBack };
  State Get() const { return state_.load(std::memory_order_acquire); }
  void Set(State state) { state_.store(state, std::memory_order_release); }

 private:
  std::atomic<State> state_{kOpen};
};

class SharedTransactionConnection final : public Data::DelegatingConnection {
 public:
  explicit SharedTransactionConnection(std::unique_ptr<Data::Connection> inner)
      : Data::DelegatingConnection(std::move(inner)) {}

  // The decision is taken under the lock; the inner call, if any, is made after it is left, with
  // the caller's handler. Errors of the inner Begin and Rollback reach the handler unchanged and
  // leave the counters as set before the call.
  std::shared_ptr<Async::Job> Begin(Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override;

  // Holders inside the transaction, and whether one of them rolled it back (for tests).
  int32_t Depth();
  bool RolledBack();
  // The outcome of the transaction begun last (null before the first Begin).
  std::shared_ptr<SharedTransactionOutcome> CurrentOutcome();

 private:
  class CommitOrRollBack;

  std::shared_ptr<Async::Job> CommitInner(std::shared_ptr<SharedTransactionOutcome> outcome,
                                          Async::ActionHandler& handler);
  // After a failed COMMIT: rolls back when SQLite is still inside the transaction (its failure is
  // traced at level 3).
  void LeaveFailedCommit();

  Common::CriticalSection lock_;
  int32_t depth_ = 0;         // guarded by lock_
  bool rolled_back_ = false;  // guarded by lock_
  std::shared_ptr<SharedTransactionOutcome> outcome_;  // guarded by lock_
};

class SharedConnectionDatabase final : public Data::DelegatingDatabase {
 public:
  // `file_lock`, when given, is released after the inner database is gone.
  explicit SharedConnectionDatabase(std::unique_ptr<Data::Database> inner,
                                    std::unique_ptr<StoreFileLock> file_lock = nullptr);
  // The shared connection goes first, then the inner database, then the file lock. Every handle
  // must be gone by then.
  ~SharedConnectionDatabase() override;

  // A new handle over the shared connection, which the first call opens (a failure propagates and
  // the next call tries again). Closing a handle leaves the shared connection open; the handle then
  // refuses commands.
  std::unique_ptr<Data::Connection> Open() override;

  // The shared connection, null before the first Open.
  SharedTransactionConnection* Shared();

 private:
  std::unique_ptr<StoreFileLock> file_lock_;
  std::unique_ptr<Data::Database> inner_;
  Common::CriticalSection open_lock_;
  std::unique_ptr<SharedTransactionConnection> shared_;  // guarded by open_lock_ until created
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_SHARED_CONNECTION_H_
