#include "dml/server/core_transaction.h"

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/tracing_transaction.h"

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
    auto snapshot = std::make_shared<MessageRetranslator>();
    TracingTransaction::Read(*snapshot);
    std::vector<StoreCall> steps;
    steps.push_back([this, snapshot](Async::ActionHandler& h) { return commit_handler_.PreCommit(*snapshot, *this, h); });
    steps.push_back([this](Async::ActionHandler& h) { return GetInner().Commit(h); });
    steps.push_back([this](Async::ActionHandler& h) { return commit_handler_.PostCommit(*this, h); });
    std::shared_ptr<Async::Job> job = RunInTurn(std::move(steps), handler);
    return job ? std::make_shared<CommitJob>(std::move(job)) : nullptr;
  }

 private:
  CommitHandler& commit_handler_;
};

class BeginTransactionJob final : public Async::BaseJob,
                                  public Async::ActionHandler,
                                  public std::enable_shared_from_this<BeginTransactionJob> {
 public:
  BeginTransactionJob(DecoratingTransactionFactory& factory, std::unique_ptr<ObjectStoreTransaction>& out,
                      Async::ActionHandler& handler)
      : factory_(factory), out_(out), handler_(handler) {}

  // Keeps itself until it has reported.
  std::shared_ptr<Async::Job> Start(ObjectStore& inner) {
    self_ = shared_from_this();
    std::shared_ptr<BeginTransactionJob> keep = self_;
    Async::ActionAdaptor begin([this, &inner](Async::ActionHandler& h) { return inner.BeginTransaction(inner_, h); });
    control_.Start(begin, *this, nullptr);  // errors pass unchanged
    return keep;
  }

  void Cancel() override { control_.Cancel(); }
  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(1), Common::CatalogueText(Common::Msg::DmlDecoratingBeginJob));
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<BeginTransactionJob> self = std::move(self_);
    if (!result) {
      try {
        out_ = factory_.Create(std::move(inner_));
      } catch (...) {
        result = CaughtError();
      }
    }
    handler_.OnCompletion(std::move(result));
  }

 private:
  DecoratingTransactionFactory& factory_;
  std::unique_ptr<ObjectStoreTransaction>& out_;
  Async::ActionHandler& handler_;
  std::unique_ptr<ObjectStoreTransaction> inner_;
  Async::JobControl control_;
  std::shared_ptr<BeginTransactionJob> self_;
};

}  // namespace

std::shared_ptr<Async::Job> DecoratingDataStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                  Async::ActionHandler& handler) {
  return std::make_shared<BeginTransactionJob>(factory_, out, handler)->Start(inner_);
}

std::unique_ptr<ObjectStoreTransaction> CoreTransactionFactory::Create(std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<CoreTransaction>(std::move(inner), commit_handler_);
}

}  // namespace Dml
