#include "dml/db/shared_connection.h"

#include <sqlite3.h>

#include "common/trace.h"
#include "data/command_registry_impl.h"
#include "data/errors.h"
#include "data/run_sync.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/shared_connection.cpp");

std::shared_ptr<Async::Job> Succeed(Async::ActionHandler& handler) {
  handler.OnCompletion(Common::Error());
  return nullptr;
}

// One holder's view of the shared connection: every operation reaches it, but Close only closes
// the handle.
class SharedConnectionHandle final : public Data::DelegatingConnection {
 public:
  explicit SharedConnectionHandle(Data::Connection& shared) : Data::DelegatingConnection(shared) {}

  void Close() override { closed_ = true; }
  std::unique_ptr<Data::Command> CreateCommand(const std::string& sql) override {
    if (closed_) throw Data::Errors::Plain(VELRUN_TAG(1), Data::kErrorConnectionClosed);
    return Data::DelegatingConnection::CreateCommand(sql);
  }
  sqlite3* NativeHandle() override { return closed_ ? nullptr : Data::DelegatingConnection::NativeHandle(); }

 private:
  bool closed_ = false;
};

}  // namespace

// Stands between the real COMMIT and the caller: a COMMIT that failed and left SQLite inside the
// transaction is rolled back, then the commit's own result is passed on. Keeps itself alive until
// its completion.
class SharedTransactionConnection::CommitOrRollBack final : public Async::ActionHandler {
 public:
  static std::shared_ptr<CommitOrRollBack> Create(SharedTransactionConnection& connection,
                                                  std::shared_ptr<SharedTransactionOutcome> outcome,
                                                  Async::ActionHandler& target) {
    auto step = std::shared_ptr<CommitOrRollBack>(new CommitOrRollBack(connection, std::move(outcome), target));
    step->self_ = step;
    return step;
  }
  // For a commit that threw instead of completing.
  void Abandon() {
    if (outcome_ != nullptr) outcome_->Set(SharedTransactionOutcome::kRolledBack);
    self_.reset();
  }

  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<CommitOrRollBack> keep = std::move(self_);
    if (result) connection_.LeaveFailedCommit();
    if (outcome_ != nullptr) {
      outcome_->Set(result ? SharedTransactionOutcome::kRolledBack : SharedTransactionOutcome::kCommitted);
    }
    target_.OnCompletion(std::move(result));
  }

 private:
  CommitOrRollBack(SharedTransactionConnection& connection, std::shared_ptr<SharedTransactionOutcome> outcome,
                   Async::ActionHandler& target)
      : connection_(connection), outcome_(std::move(outcome)), target_(target) {}

  SharedTransactionConnection& connection_;
  const std::shared_ptr<SharedTransactionOutcome> outcome_;
  Async::ActionHandler& target_;
  std::shared_ptr<CommitOrRollBack> self_;
};

std::shared_ptr<Async::Job> SharedTransactionConnection::Begin(Async::ActionHandler& handler) {
  bool begin = false;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    if (depth_ == 0) {
      rolled_back_ = false;
      depth_ = 1;
      begin = true;
      outcome_ = std::make_shared<SharedTransactionOutcome>();
    } else if (!rolled_back_) {
      ++depth_;
    }
  }
  return begin ? Target().Begin(handler) : Succeed(handler);
}

std::shared_ptr<Async::Job> SharedTransactionConnection::Commit(Async::ActionHandler& handler) {
  enum { kNothing, kCommit, kRolledBack } action = kNothing;
  std::shared_ptr<SharedTransactionOutcome> outcome;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    outcome = outcome_;
    if (depth_ == 1 && !rolled_back_) {
      depth_ = 0;
      action = kCommit;
    } else if (depth_ > 0) {
      --depth_;
      if (rolled_back_) action = kRolledBack;
    }
  }
  switch (action) {
    case kCommit:
      return CommitInner(std::move(outcome), handler);
    case kRolledBack:
      handler.OnCompletion(MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlSharedTransactionRolledBack));
      return nullptr;
    default:
      return Succeed(handler);
  }
}

std::shared_ptr<Async::Job> SharedTransactionConnection::CommitInner(
    std::shared_ptr<SharedTransactionOutcome> outcome, Async::ActionHandler& handler) {
  const std::shared_ptr<CommitOrRollBack> step = CommitOrRollBack::Create(*this, std::move(outcome), handler);
  try {
    return Target().Commit(*step);
  } catch (...) {
    step->Abandon();
    LeaveFailedCommit();
    throw;
  }
}

void SharedTransactionConnection::LeaveFailedCommit() {
  sqlite3* handle = Target().NativeHandle();
  if (handle == nullptr || sqlite3_get_autocommit(handle) != 0) return;
  const Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return Target().Rollback(h); });
  if (error) Common::TraceError(3, error);
}

std::shared_ptr<Async::Job> SharedTransactionConnection::Rollback(Async::ActionHandler& handler) {
  bool rollback = false;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    if (depth_ > 0) {
      --depth_;
      rollback = !rolled_back_;
      rolled_back_ = true;
      if (outcome_ != nullptr) outcome_->Set(SharedTransactionOutcome::kRolledBack);
    }
  }
  return rollback ? Target().Rollback(handler) : Succeed(handler);
}

int32_t SharedTransactionConnection::Depth() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  return depth_;
}

std::shared_ptr<SharedTransactionOutcome> SharedTransactionConnection::CurrentOutcome() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  return outcome_;
}

bool SharedTransactionConnection::RolledBack() {
  Common::CriticalSection::ScopedLock hold(&lock_);
  return rolled_back_;
}

SharedConnectionDatabase::SharedConnectionDatabase(std::unique_ptr<Data::Database> inner,
                                                   std::unique_ptr<StoreFileLock> file_lock)
    : Data::DelegatingDatabase(*inner), file_lock_(std::move(file_lock)), inner_(std::move(inner)) {}

SharedConnectionDatabase::~SharedConnectionDatabase() {
  shared_.reset();
  inner_.reset();
}

std::unique_ptr<Data::Connection> SharedConnectionDatabase::Open() {
  SharedTransactionConnection* shared;
  {
    Common::CriticalSection::ScopedLock hold(&open_lock_);
    if (shared_ == nullptr) shared_ = std::make_unique<SharedTransactionConnection>(inner_->Open());
    shared = shared_.get();
  }
  return std::make_unique<Data::ConnectionWithRegistry>(std::make_unique<SharedConnectionHandle>(*shared),
                                                        std::make_unique<Data::SelectionStateRegistry>(shared->Commands()));
}

SharedTransactionConnection* SharedConnectionDatabase::Shared() {
  Common::CriticalSection::ScopedLock hold(&open_lock_);
  return shared_.get();
}

}  // namespace Dml
