// Runtime::ActivityListenJob: follows the activity records a view selects on a post office and
// tells a listener what happens to them. It subscribes (the initial report counts as new records),
// then reads the subscription's news until it fails or is cancelled, keeping one
// ActivityEventTranslator per activity id; a record whose "ID" carries "Nil" is ignored, a second
// record of an id replaces its translator, a completed activity's translator goes (later changes of
// it are ignored), and a change of an id without translator is ignored.
//
// Updates are always read as key and packed diff: "FullObjectNotifications" is taken out of the
// view's options, and a view without "LimitOptions" is sent with 0xFFFFFFFF (no limit), so that a
// remote service's default limit cuts no listen. The post office, the factory and the listener must
// outlive the job. The job keeps itself alive from Start until its handler has been called: a
// caller may drop it, and cancels it to stop it. A failure that is no cancellation reaches the
// listener's OnListenFailure first, then the handler; a cancellation only the handler.
#ifndef VELRUN_TOL_LISTENING_ACTIVITY_LISTEN_JOB_H_
#define VELRUN_TOL_LISTENING_ACTIVITY_LISTEN_JOB_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "async/job_composition.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/post_office.h"
#include "tol/listening/activity_event_translator.h"
#include "tol/listening/activity_listener.h"

namespace Runtime {

class ActivityListenJob final : public Async::JobComposition<ActivityListenJob>,
                                public Dml::SubscriptionReader,
                                public Dml::ReportReader,
                                public DelegatingActivityListener,
                                public std::enable_shared_from_this<ActivityListenJob> {
 public:
  static constexpr Common::LineTag kMessageId = 0x7C41D2A96E05B38FULL;

  ActivityListenJob(const Dml::ViewSpec& view, ActivityListener& listener, Dml::PostOffice& office,
                    Por::Construction::UnitFactory& factory, uint32_t mask);

  // Called once the subscription is registered (its initial report read): changes committed from
  // then on reach the listener. Runs on the thread that completes the subscribe; set before Start.
  void SetSubscribedCallback(std::function<void()> callback) { on_subscribed_ = std::move(callback); }

  void Start(Async::ActionHandler& handler);
  Async::EntityDescription Describe() override;

  void OnReport(const Por::View::Unit& object) override;
  void OnCreated(const Por::View::Unit& object) override;
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  void OnDeleted(const Por::View::Unit& key) override;

  // The translator of a completed activity goes before the caller hears of the completion.
  void OnCompleted(const Common::Guid& id) override;

 private:
  class Completion final : public Async::ActionHandler {
   public:
    explicit Completion(ActivityListenJob& job) : job_(job) {}
    void OnCompletion(Common::Error result) override;

   private:
    ActivityListenJob& job_;
  };

  void OnNewRecord(const Por::View::Unit& object);
  std::shared_ptr<Dml::SubscriptionReader> FindReader(const Por::View::Unit& key) const;
  Common::Error OnSubscribed();
  void OnReadEnded() {}

  const Dml::ViewSpec view_;
  Por::Construction::UnitFactory& factory_;
  const uint32_t mask_;
  std::unique_ptr<Dml::Subscription> subscription_;
  Dml::Actions::Subscribe subscribe_;
  std::unique_ptr<Dml::Actions::ReadNewsCyclic> read_;
  std::map<Common::Guid, std::shared_ptr<Dml::SubscriptionReader>> translators_;
  Async::ActionHandler* caller_ = nullptr;
  std::function<void()> on_subscribed_;
  std::shared_ptr<ActivityListenJob> self_;
  Completion final_;
};

}  // namespace Runtime

#endif  // VELRUN_TOL_LISTENING_ACTIVITY_LISTEN_JOB_H_
