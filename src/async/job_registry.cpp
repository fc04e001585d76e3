#include "async/job_registry.h"

#include <atomic>

#include "async/errors.h"
#include "async/operation_description.h"
#include "common/message_catalogue.h"
#include "common/trace.h"

namespace Async {
namespace Detail {
namespace {

constexpr Common::LineTag kRefusedTag = 0x6298A2D9C3A1E7CFULL;
constexpr Common::LineTag kSecondShutdownTag = 0x6298A2D9C3A1E7EAULL;
constexpr Common::LineTag kShutdownJobMessageId = 0x6298A2D9C3A1E7A3ULL;

const Common::ErrorFieldsKind kTraceLevelErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

}  // namespace

class JobRegistryBase::ShutdownJob : public BaseJob, public std::enable_shared_from_this<ShutdownJob> {
 public:
  ShutdownJob(ExecutionRecord::List records, ActionHandler& handler, bool hard)
      : records_(std::move(records)),
        handler_(handler),
        pending_(static_cast<int32_t>(records_.size())),
        hard_(hard) {}

  EntityDescription Describe() override {
    return EntityDescription(kShutdownJobMessageId,
                             Common::CatalogueText(hard_ ? Common::Msg::AsyncRegistryHardShutdownJob
                                                         : Common::Msg::AsyncRegistrySoftShutdownJob));
  }
  void Cancel() override {}

  // Called once, after the job is installed; the handler may destroy the registry.
  void Start() {
    if (records_.empty()) {
      Finish();
      return;
    }
    if (hard_) CancelRecords();
  }

  void CancelRecords() {
    for (const auto& record : records_) record->Cancel();
  }

  // One taken record has ended.
  void RecordEnded() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) Finish();
  }

  void WaitUntilEnded() { ended_.Wait(); }

 private:
  // The handler may destroy the registry and with it the last other reference to this job.
  void Finish() {
    std::shared_ptr<ShutdownJob> self = shared_from_this();
    handler_.OnCompletion(Common::Error());
    ended_.Set();
  }

  const ExecutionRecord::List records_;
  ActionHandler& handler_;
  std::atomic<int32_t> pending_;
  const bool hard_;
  Common::Event ended_{true, false};
};

void JobRegistryBase::ExecutionRecord::OnCompletion(Common::Error result) {
  try {
    OnClientCompletion(result);
  } catch (...) {
    TraceCompletionException();
  }
  if (registry_ != nullptr) registry_->Unregister(*this);  // may release this record: last step
}

void JobRegistryBase::Unregister(ExecutionRecord& record) {
  std::shared_ptr<ExecutionRecord> keep;  // released after the lock
  std::shared_ptr<ShutdownJob> shutdown;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (shutdown_) {
      shutdown = shutdown_;  // the record is one of those the shutdown took over
    } else {
      keep = std::move(*record.position_);
      records_.erase(record.position_);
    }
  }
  if (shutdown) shutdown->RecordEnded();
}

std::shared_ptr<Job> JobRegistryBase::Execute(Action& action, std::shared_ptr<ExecutionRecord> record) {
  bool registered = false;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!shutdown_) {
      record->registry_ = this;
      record->position_ = records_.insert(records_.end(), record);
      registered = true;
    }
  }
  if (registered) {
    record->control_.Start(action, *record, &owner_);
  } else {
    record->OnCompletion(Common::Error::CreateWithText(kRefusedTag, kErrorServiceStopping,
                                                       Common::MessageCatalogue::Wide(Common::Msg::AsyncServiceStopping)));
  }
  return record;
}

std::shared_ptr<Job> JobRegistryBase::Shutdown(ActionHandler& handler, bool hard) {
  std::shared_ptr<ShutdownJob> job;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    if (!shutdown_) {
      shutdown_ = std::make_shared<ShutdownJob>(std::move(records_), handler, hard);
      records_.clear();
      job = shutdown_;
    }
  }
  if (!job) {
    handler.OnCompletion(Common::Error::CreateWithFields(
        kSecondShutdownTag, kErrorNoResult, Common::MessageCatalogue::Wide(Common::Msg::AsyncAlreadyCanceling),
        kTraceLevelErrors, {1}));
    return nullptr;
  }
  job->Start();
  return job;
}

Common::Error JobRegistryBase::ShutdownSync(bool hard) {
  class ShutdownAction : public Action {
   public:
    ShutdownAction(JobRegistryBase& registry, bool hard) : registry_(registry), hard_(hard) {}
    std::shared_ptr<Job> Execute(ActionHandler& handler) override { return registry_.Shutdown(handler, hard_); }

   private:
    JobRegistryBase& registry_;
    const bool hard_;
  } action(*this, hard);
  return ExecuteSync(action);
}

void JobRegistryBase::ShutdownAndWait() {
  ShutdownSync(true);
  std::shared_ptr<ShutdownJob> shutdown;
  {
    Common::CriticalSection::ScopedLock lock(&lock_);
    shutdown = shutdown_;
  }
  shutdown->CancelRecords();  // those of an earlier soft shutdown; the ended ones ignore it
  shutdown->WaitUntilEnded();
}

}  // namespace Detail
}  // namespace Async
