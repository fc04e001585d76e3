#include "dml/db/one_transaction_store.h"

#include "async/errors.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/stores/decorating_store.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/one_transaction_store.cpp");
constexpr Common::LineTag kDescriptionTag = VELRUN_TAG(1);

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

class OneTransactionStore::StartTransactionJob final : public Async::JobComposition<StartTransactionJob> {
 public:
  StartTransactionJob(std::unique_ptr<ObjectStoreTransaction>& out, OneTransactionStore& store)
      : out_(out),
        capture_([this, &store](Async::ActionHandler& h) {
          return store.gateway_.GetExclusivePassage(*flag_, h, flag_);
        }),
        create_([this, &store](Async::ActionHandler& h) { return store.CreateTransaction(inner_, h); }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler, &StartTransactionJob::OnFailure);
    StartAction(capture_, &StartTransactionJob::OnAdmitted);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(kDescriptionTag,
                                    Common::MessageCatalogue::Wide(Common::Msg::DmlOneTransactionStoreJob));
  }

 private:
  Common::Error OnAdmitted() { return StartAction(create_, &StartTransactionJob::OnCreated); }
  // The job ends with the error of the failed step as it was reported, without the wrapper that a
  // failure completing inside its call gets.
  Common::Error OnFailure(const Common::Error& reported) {
    const bool wrapped = reported.GetCode() == Async::kErrorJobFailed && reported.GetLineTag() == kDescriptionTag;
    return wrapped ? reported.GetCause() : reported;
  }
  void OnCreated() { out_ = std::make_unique<ExclusiveTransaction>(std::move(*flag_), std::move(inner_)); }

  std::unique_ptr<ObjectStoreTransaction>& out_;
  // Held until handed out; a failed job gives up the transaction first, then the gate. The slot is
  // shared with the capture request, which fills it even when its turn comes after a cancel.
  const std::shared_ptr<std::unique_ptr<Async::Gateway::Flag>> flag_ =
      std::make_shared<std::unique_ptr<Async::Gateway::Flag>>();
  std::unique_ptr<ObjectStoreTransaction> inner_;
  Async::ActionAdaptor capture_;
  Async::ActionAdaptor create_;
};

OneTransactionStore::OneTransactionStore() = default;

OneTransactionStore::~OneTransactionStore() = default;

std::shared_ptr<Async::Job> OneTransactionStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                  Async::ActionHandler& handler) {
  auto job = std::make_shared<StartTransactionJob>(out, *this);
  job->Start(handler);
  return job;
}

}  // namespace Dml
