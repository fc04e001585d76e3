#include "dml/db/one_transaction_store.h"

#include <mutex>

#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "dml/stores/decorating_store.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/one_transaction_store.cpp");

// What the exclusive transaction owns, in a base of its own so that the inner transaction is
// destroyed (and so undone) before the flag reopens the gate.
struct ExclusiveHold {
  ExclusiveHold(std::unique_ptr<Async::Gateway::Flag> flag, std::unique_ptr<ObjectStoreTransaction> inner)
      : flag(std::move(flag)), inner(std::move(inner)) {}
  std::unique_ptr<Async::Gateway::Flag> flag;
  std::unique_ptr<ObjectStoreTransaction> inner;  // declared last: destroyed first
};

class ExclusiveTransaction final : private ExclusiveHold, public DelegatingObjectStoreTransaction {
 public:
  ExclusiveTransaction(std::unique_ptr<Async::Gateway::Flag> flag, std::unique_ptr<ObjectStoreTransaction> inner)
      : ExclusiveHold(std::move(flag), std::move(inner)),
        DelegatingObjectStoreTransaction(*ExclusiveHold::inner),
        committed_(*this) {}

  // The gate reopens when the commit has completed, failed or not, before the caller hears of it.
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    committed_.target = &handler;
    return DelegatingObjectStoreTransaction::Commit(committed_);
  }

 private:
  struct CommitCompletion final : Async::ActionHandler {
    explicit CommitCompletion(ExclusiveTransaction& owner) : owner(owner) {}
    void OnCompletion(Common::Error result) override {
      Async::ActionHandler& caller = *target;
      owner.flag.reset();
      caller.OnCompletion(std::move(result));
    }
    ExclusiveTransaction& owner;
    Async::ActionHandler* target = nullptr;
  };

  CommitCompletion committed_;
};

}  // namespace

// The exclusive passage, then the store's transaction, in turn (errors as the steps report them).
// A failed begin holds the gate until its job is released; it gives up the transaction first, then
// the gate. Keeps itself until it has reported.
class OneTransactionStore::StartTransactionJob final : public Async::BaseJob, public Async::ActionHandler {
 public:
  StartTransactionJob(std::unique_ptr<ObjectStoreTransaction>& out, OneTransactionStore& store,
                      Async::ActionHandler& handler)
      : out_(out), store_(store), handler_(handler) {}

  std::shared_ptr<Async::Job> Start(std::shared_ptr<StartTransactionJob> self) {
    self_ = self;
    std::shared_ptr<Async::Job> steps = RunInTurn(
        [this, step = 0]() mutable -> StoreCall {
          switch (step++) {
            case 0:
              return [this](Async::ActionHandler& h) { return store_.gateway_.GetExclusivePassage(*flag_, h, flag_); };
            case 1:
              return [this](Async::ActionHandler& h) { return store_.CreateTransaction(inner_, h); };
            default:
              return nullptr;
          }
        },
        *this);
    if (steps) {
      std::lock_guard<std::mutex> lock(steps_lock_);
      steps_ = std::move(steps);
    }
    return self;
  }

  void Cancel() override {
    std::shared_ptr<Async::Job> steps;
    {
      std::lock_guard<std::mutex> lock(steps_lock_);
      steps = steps_;
    }
    if (steps) steps->Cancel();
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(1), Common::MessageCatalogue::Wide(Common::Msg::DmlOneTransactionStoreJob));
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<StartTransactionJob> last = std::move(self_);
    if (!result) {
      try {
        out_ = std::make_unique<ExclusiveTransaction>(std::move(*flag_), std::move(inner_));
      } catch (...) {
        result = CaughtError();
      }
    }
    {
      std::lock_guard<std::mutex> lock(steps_lock_);
      steps_.reset();
    }
    handler_.OnCompletion(std::move(result));
  }

 private:
  std::unique_ptr<ObjectStoreTransaction>& out_;
  OneTransactionStore& store_;
  Async::ActionHandler& handler_;
  // Held until handed out. The slot is shared with the capture request, which may outlive this job
  // after a cancel.
  const std::shared_ptr<std::unique_ptr<Async::Gateway::Flag>> flag_ =
      std::make_shared<std::unique_ptr<Async::Gateway::Flag>>();
  std::unique_ptr<ObjectStoreTransaction> inner_;  // declared after the flag: given up first
  std::mutex steps_lock_;
  std::shared_ptr<Async::Job> steps_;
  std::shared_ptr<StartTransactionJob> self_;
};

OneTransactionStore::OneTransactionStore() = default;

OneTransactionStore::~OneTransactionStore() = default;

std::shared_ptr<Async::Job> OneTransactionStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                  Async::ActionHandler& handler) {
  auto job = std::make_shared<StartTransactionJob>(out, *this, handler);
  StartTransactionJob& started = *job;
  return started.Start(std::move(job));
}

}  // namespace Dml
