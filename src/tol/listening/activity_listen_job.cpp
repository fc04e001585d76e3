#include "tol/listening/activity_listen_job.h"

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "por/base_object.h"
#include "por/unit_value.h"
#include "por/util/unit_locator.h"

namespace Runtime {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tol/listening/activity_listen_job.cpp");

// Updates as key and packed diff, and every record of the view: a view without "LimitOptions"
// states none, so that no service's default cuts the listen. Options that cannot be read are left
// to the post office to refuse.
Dml::ViewSpec CompactView(const Dml::ViewSpec& view, Por::Construction::UnitFactory& factory) {
  try {
    return Dml::ReportOptions::WithLimitStated(Dml::ReportOptions::WithoutFullObjectNotifications(view, factory),
                                               factory);
  } catch (const Common::Error&) {
    return view;
  }
}

}  // namespace

ActivityListenJob::ActivityListenJob(const Dml::ViewSpec& view, ActivityListener& listener, Dml::PostOffice& office,
                                     Por::Construction::UnitFactory& factory, uint32_t mask)
    : DelegatingActivityListener(listener),
      view_(CompactView(view, factory)),
      factory_(factory),
      mask_(mask),
      subscribe_(view_, *this, subscription_, office),
      final_(*this) {}

void ActivityListenJob::Start(Async::ActionHandler& handler) {
  caller_ = &handler;
  self_ = shared_from_this();
  Prepare(final_);
  StartAction(subscribe_, &ActivityListenJob::OnSubscribed);
}

Async::EntityDescription ActivityListenJob::Describe() {
  return Async::EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::TolActivityListenJob));
}

Common::Error ActivityListenJob::OnSubscribed() {
  if (on_subscribed_) on_subscribed_();
  // Cancelled during the initial report (whose rest was skipped): no news are read.
  if (Async::IsStartCancelled()) return Async::MakeCancelledError(VELRUN_TAG(1));
  read_ = std::make_unique<Dml::Actions::ReadNewsCyclic>(*subscription_, *this);
  return StartAction(*read_, &ActivityListenJob::OnReadEnded);
}

void ActivityListenJob::OnReport(const Por::View::Unit& object) { OnNewRecord(object); }

void ActivityListenJob::OnCreated(const Por::View::Unit& object) { OnNewRecord(object); }

void ActivityListenJob::OnNewRecord(const Por::View::Unit& object) {
  // A large initial report is replayed inside the start, where a cancel cannot reach it: once the
  // start is cancelled, the records left are passed over (the listen ends with the cancellation).
  if (Async::IsStartCancelled()) return;
  const Por::View::UnitLocator id = Por::View::UnitLocator(object).Child(Tol::History::Plain::Activity::IDProperty());
  if (!Por::BaseObject::IsValueSet(id)) return;
  auto translator = std::make_shared<ActivityEventTranslator>(*this, factory_, mask_);
  translators_[Por::Util::GetUnitValue<Common::Guid>(id.Get())] = translator;
  translator->OnCreated(object);
}

std::shared_ptr<Dml::SubscriptionReader> ActivityListenJob::FindReader(const Por::View::Unit& key) const {
  auto found = translators_.find(Por::Util::GetUnitValue<Common::Guid>(key));
  return found != translators_.end() ? found->second : Dml::GetNullSubscriptionReader();
}

void ActivityListenJob::OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) {
  FindReader(key)->OnUpdated(key, diff);
}

void ActivityListenJob::OnDeleted(const Por::View::Unit& key) { FindReader(key)->OnDeleted(key); }

void ActivityListenJob::OnCompleted(const Common::Guid& id) {
  translators_.erase(id);
  DelegatingActivityListener::OnCompleted(id);
}

void ActivityListenJob::Completion::OnCompletion(Common::Error result) {
  // The job goes once the caller has its result, whoever else still holds it.
  const std::shared_ptr<ActivityListenJob> last = std::move(job_.self_);
  if (Async::IsFailureNotCancellation(result)) {
    try {
      job_.OnListenFailure(result);
    } catch (...) {
      Common::TraceError(1, Dml::CaughtError());
    }
  }
  job_.caller_->OnCompletion(std::move(result));
}

}  // namespace Runtime
