#include "dml/stores/operation_batch.h"

#include <deque>
#include <iterator>

#include "async/job_composition.h"
#include "async/errors.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "async/sync_callback.h"
#include "common/trace.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/operation_batch.cpp");
constexpr Common::LineTag kDescriptionTag = VELRUN_TAG(1);

class BatchJob final : public Async::JobComposition<BatchJob>, public std::enable_shared_from_this<BatchJob> {
 public:
  BatchJob(std::vector<StoreOperationPtr> operations, ObjectStore& store)
      : operations_(std::make_move_iterator(operations.begin()), std::make_move_iterator(operations.end())),
        store_(store),
        final_(*this),
        begin_([this](Async::ActionHandler& h) { return store_.BeginTransaction(transaction_, h); }),
        execute_([this](Async::ActionHandler& h) { return current_->Execute(*transaction_, h); }),
        commit_([this](Async::ActionHandler& h) { return transaction_->Commit(h); }),
        rollback_([this](Async::ActionHandler& h) { return transaction_->Rollback(h); }) {}

  void Start(Async::ActionHandler& handler) {
    caller_ = &handler;
    self_ = shared_from_this();
    Prepare(final_, &BatchJob::OnFailure);
    StartAction(begin_, &BatchJob::NextOperation);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(kDescriptionTag, Common::MessageCatalogue::Wide(Common::Msg::DmlBatchJob));
  }

 private:
  // The job's last handler: lets the job go, then reports.
  class Completion final : public Async::ActionHandler {
   public:
    explicit Completion(BatchJob& job) : job_(job) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<BatchJob> last = std::move(job_.self_);
      job_.caller_->OnCompletion(std::move(result));
    }

   private:
    BatchJob& job_;
  };

  Common::Error NextOperation() {
    if (operations_.empty()) {
      current_.reset();
      return StartAction(commit_, &BatchJob::Committed);
    }
    current_ = std::move(operations_.front());
    operations_.pop_front();
    Async::SynchronizationSuppressor suppressor;
    return StartAction(execute_, &BatchJob::NextOperation);
  }

  void Committed() {}

  // The batch ends with the error that stopped it, as it was reported (a step that failed inside
  // its call comes wrapped in this job's description).
  Common::Error OnFailure(const Common::Error& reported) {
    const bool wrapped = reported.GetCode() == Async::kErrorJobFailed && reported.GetLineTag() == kDescriptionTag;
    const Common::Error error = wrapped ? reported.GetCause() : reported;
    if (transaction_ == nullptr) return error;
    Common::Error rollback;
    {
      Async::SynchronizationSuppressor suppressor;
      rollback = Async::ExecuteSync(rollback_);
    }
    if (rollback) {
      Common::Error failed = MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlRollbackFailed);
      failed.SetCause(rollback);
      Common::TraceError(4, failed);
    }
    transaction_.reset();
    return error;
  }

  std::deque<StoreOperationPtr> operations_;
  StoreOperationPtr current_;
  ObjectStore& store_;
  std::unique_ptr<ObjectStoreTransaction> transaction_;
  Async::ActionHandler* caller_ = nullptr;
  std::shared_ptr<BatchJob> self_;
  Completion final_;
  Async::ActionAdaptor begin_;
  Async::ActionAdaptor execute_;
  Async::ActionAdaptor commit_;
  Async::ActionAdaptor rollback_;
};

}  // namespace

std::shared_ptr<Async::Job> StoreOperationBatch::Run(ObjectStore& store, Async::ActionHandler& handler) {
  auto job = std::make_shared<BatchJob>(std::move(operations_), store);
  operations_.clear();
  job->Start(handler);
  return job;
}

}  // namespace Dml
