#include "dml/server/core_transaction.h"

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/tracing_transaction.h"
#include "dml/stores/wrapped_begin.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/core_transaction.cpp");

// The running commit, under its own description.
class CommitJob final : public Async::BaseJob {
 public:
  explicit CommitJob(std::shared_ptr<Async::Job> steps) : steps_(std::move(steps)) {}
  void Cancel() override { steps_->Cancel(); }
  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(2), Common::CatalogueText(Common::Msg::DmlCoreCommitJob));
  }

 private:
  const std::shared_ptr<Async::Job> steps_;
};

class CoreTransaction final : public TracingTransaction {
 public:
  CoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner, CommitHandler& commit_handler)
      : TracingTransaction(std::move(inner)), commit_handler_(commit_handler) {}

  // The owner keeps the transaction until the commit has completed.
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    // The changes made before the commit: what pre-commit sees.
    snapshot_.Clear();
    TracingTransaction::Read(snapshot_);
    std::shared_ptr<Async::Job> job = RunInTurn(
        [this, step = 0]() mutable -> StoreCall {
          switch (step++) {
            case 0:
              return [this](Async::ActionHandler& h) { return commit_handler_.PreCommit(snapshot_, *this, h); };
            case 1:
              return [this](Async::ActionHandler& h) { return GetInner().Commit(h); };
            case 2:
              return [this](Async::ActionHandler& h) { return commit_handler_.PostCommit(*this, h); };
            default:
              return nullptr;
          }
        },
        handler);
    return job ? std::make_shared<CommitJob>(std::move(job)) : nullptr;
  }

 private:
  CommitHandler& commit_handler_;
  MessageRetranslator snapshot_;
};

}  // namespace

std::shared_ptr<Async::Job> DecoratingDataStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                  Async::ActionHandler& handler) {
  return BeginWrapped(inner_, out, handler,
                      [this](std::unique_ptr<ObjectStoreTransaction> inner) { return factory_.Create(std::move(inner)); });
}

std::unique_ptr<ObjectStoreTransaction> CoreTransactionFactory::Create(std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<CoreTransaction>(std::move(inner), commit_handler_);
}

}  // namespace Dml
