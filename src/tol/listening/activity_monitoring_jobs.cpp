#include "tol/listening/activity_monitoring_jobs.h"

#include "async/job_composition.h"
#include "common/message_catalogue.h"
#include "dml/client/actions/persist_actions.h"
#include "dml/dml_error.h"
#include "por/unit_value.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_locator.h"
#include "tol/history/activity.h"
#include "tol/listening/tol_errors.h"

namespace Tol {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tol/listening/activity_monitoring_jobs.cpp");

constexpr uint32_t kCompleted = 5;

using Activity = History::Plain::Activity;

// Subscribe, then read until the record seen last is completed.
class ActivityCompletionJob final : public Async::JobComposition<ActivityCompletionJob>,
                                    public Dml::ReportReader,
                                    public Dml::SubscriptionReader {
 public:
  static constexpr Common::LineTag kMessageId = 0x96C3E07A52D18B4EULL;

  ActivityCompletionJob(const Dml::ViewSpec& view, std::unique_ptr<Por::Construction::Unit>& target,
                        Dml::PostOffice& office, Por::Construction::UnitFactory& factory)
      : view_(view),
        target_(target),
        factory_(factory),
        subscribe_([this, &office](Async::ActionHandler& handler) {
          return office.Subscribe(view_, *this, subscription_, handler);
        }),
        read_([this](Async::ActionHandler& handler) { return subscription_->Read(*this, handler); }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler);
    StartAction(subscribe_, &ActivityCompletionJob::Check);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::TolActivityCompletionJob));
  }

  void OnReport(const Por::View::Unit& object) override { Keep(Por::Util::CopyUnit(object, factory_)); }
  void OnCreated(const Por::View::Unit& object) override { Keep(Por::Util::CopyUnit(object, factory_)); }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit& diff) override {
    if (target_) Keep(Por::Util::ApplyDiff(*target_, diff, factory_));
  }
  void OnDeleted(const Por::View::Unit&) override {}

 private:
  Common::Error Check() {
    if (completed_) return Common::Error();
    return StartAction(read_, &ActivityCompletionJob::Check);
  }

  void Keep(std::unique_ptr<Por::Construction::Unit> record) {
    target_ = std::move(record);
    if (completed_) return;
    const Por::View::UnitLocator state = Por::View::UnitLocator(*target_).Child(Activity::StateProperty());
    completed_ = state.IsFound() && Por::Util::GetUnitValue<uint32_t>(state.Get()) == kCompleted;
  }

  const Dml::ViewSpec view_;
  std::unique_ptr<Por::Construction::Unit>& target_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<Dml::Subscription> subscription_;
  // Set by the readers, read by the check that runs once the read has completed.
  bool completed_ = false;
  Async::ActionAdaptor subscribe_;
  Async::ActionAdaptor read_;
};

}  // namespace

namespace Impl {

void KeptOneStepJob::StartKept(std::shared_ptr<void> self, Async::Action& action, Async::ActionHandler& handler) {
  self_ = std::move(self);
  Start(action, handler);
}

void KeptOneStepJob::OnCompletion(Common::Error result) {
  // The job may go once the caller has its result.
  const std::shared_ptr<void> last = std::move(self_);
  OneStepJob::OnCompletion(std::move(result));
}

}  // namespace Impl

ActivityEntryAccessJob::ActivityEntryAccessJob(Dml::ViewSpec view, Por::NameRef entry,
                                               std::unique_ptr<Por::Construction::Unit>& output,
                                               Dml::PostOffice& office, Por::Construction::UnitFactory& factory,
                                               const Common::Guid& id)
    : view_(std::move(view)),
      entry_(std::move(entry)),
      output_(output),
      office_(office),
      factory_(factory),
      id_(id),
      find_([this](Async::ActionHandler& handler) {
        return Dml::PersistActions::FindPlainObject(view_, office_, found_, factory_, handler);
      }) {}

void ActivityEntryAccessJob::Start(Async::ActionHandler& handler) { StartKept(shared_from_this(), find_, handler); }

Async::EntityDescription ActivityEntryAccessJob::Describe() {
  return Async::EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::TolActivityEntryAccessJob));
}

Common::Error ActivityEntryAccessJob::Finish() {
  if (!found_) {
    return Dml::MakeError(VELRUN_TAG(1), ErrorCode::kActivityNotFound, Common::Msg::TolActivityNotFound,
                          Common::GuidToWString(id_));
  }
  const Por::View::UnitLocator entry = Por::View::UnitLocator(*found_).Child(entry_);
  if (!entry.IsFound()) return Dml::MakeError(VELRUN_TAG(2), ErrorCode::kInvalidEntry, Common::Msg::TolNoSpecificEntry);
  output_ = Por::Util::CopyUnit(entry.Get(), factory_);
  return Common::Error();
}

ActivityCompletionResultJob::ActivityCompletionResultJob(Dml::ViewSpec view, Common::Error& output,
                                                         Dml::PostOffice& office,
                                                         Por::Construction::UnitFactory& factory)
    : view_(std::move(view)),
      output_(output),
      office_(office),
      factory_(factory),
      wait_([this](Async::ActionHandler& handler) {
        return Impl::WaitForCompletedRecord(view_, found_, office_, factory_, handler);
      }) {}

void ActivityCompletionResultJob::Start(Async::ActionHandler& handler) {
  StartKept(shared_from_this(), wait_, handler);
}

Async::EntityDescription ActivityCompletionResultJob::Describe() {
  return Async::EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::TolActivityCompletionResultJob));
}

Common::Error ActivityCompletionResultJob::Finish() {
  if (!found_) {
    return Dml::MakeError(VELRUN_TAG(3), ErrorCode::kNoResultAfterCompletion, Common::Msg::TolNoResultAfterCompletion);
  }
  const Por::View::UnitLocator entry = Por::View::UnitLocator(*found_).Child(Activity::CompletionResultProperty());
  Common::Error cause;
  if (entry.IsFound()) {
    try {
      output_ = Por::Util::GetUnitValue<Common::Error>(entry.Get());
      return Common::Error();
    } catch (const Common::Error& error) {
      cause = error;
    }
  }
  Common::Error error =
      Dml::MakeError(VELRUN_TAG(4), ErrorCode::kNoCompletionResultEntry, Common::Msg::TolNoCompletionResultEntry);
  if (cause) error.SetCause(cause);
  return error;
}

namespace Impl {

std::shared_ptr<Async::Job> WaitForCompletedRecord(const Dml::ViewSpec& view,
                                                   std::unique_ptr<Por::Construction::Unit>& target,
                                                   Dml::PostOffice& office, Por::Construction::UnitFactory& factory,
                                                   Async::ActionHandler& handler) {
  auto job = std::make_shared<ActivityCompletionJob>(view, target, office, factory);
  job->Start(handler);
  return job;
}

}  // namespace Impl
}  // namespace Util
}  // namespace Tol
