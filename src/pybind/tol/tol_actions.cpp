#include "pybind/tol/tol_actions.h"

#include <utility>

#include "async/errors.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "async/service.h"
#include "pybind/services/posting_job.h"
#include "pybind/services/queue_action.h"
#include "pybind/tol/tol_messaging_channel.h"
#include "tol/listening/activity_event_translator.h"
#include "tol/listening/activity_listen_job.h"
#include "tol/listening/activity_monitoring.h"

namespace PyBind {
namespace {

// Lets go of `held` on a worker thread (here when the service has gone).
void ReleaseOnWorker(std::shared_ptr<void> held) {
  class Release final : public Async::Work, public Async::ActionHandler {
   public:
    explicit Release(std::shared_ptr<void> held) : held_(std::move(held)) {}
    Common::Error Run() override {
      held_.reset();
      return Common::Error();
    }
    void Cancel() override {}
    void OnCompletion(Common::Error) override { delete this; }

   private:
    std::shared_ptr<void> held_;
  };
  Async::Service* service = Async::Service::Instance();
  if (service == nullptr) return;
  auto* release = new Release(std::move(held));
  service->RunTask(*release, *release);
}

// The listen job ends only when cancelled or failed; then it hands over what the channel posted
// (after a cancel: what it was handing over), so the action's completion message comes last.
class ListenJob final : public PostingJob<ListenJob> {
 public:
  explicit ListenJob(const TolListenRequest& request)
      : PostingJob(request.registry, request.messenger_id, request.action_id, request.subscribed),
        view_(request.view),
        office_(request.office),
        factory_(*request.factory),
        channel_(request.action_id, request.connection_id, request.flags, request.messenger_id, request.registry,
                 factory_, GetPoster()),
        listen_([this](Async::ActionHandler& handler) {
          auto job = std::make_shared<Runtime::ActivityListenJob>(view_, channel_, *office_, factory_,
                                                                  Runtime::kAllActivityEvents);
          job->SetSubscribedCallback([this] { SignalSubscribed(); });
          listening_ = job;
          job->Start(handler);
          return job;
        }) {}

  // The listen's state (a translator per activity seen, tens of thousands behind a busy writer)
  // takes long to free: it goes on a worker, with the post office it was read from, and never on
  // the thread that lets go of the action (it holds the interpreter lock), which is only after the
  // completion was delivered.
  ~ListenJob() override {
    if (listening_ != nullptr) ReleaseOnWorker(std::make_shared<Held>(Held{std::move(listening_), office_}));
  }

  void Start(Async::ActionHandler& handler) {
    Prepare(handler, &ListenJob::OnEnded);
    StartAction(listen_, &ListenJob::OnEnded);
  }

 private:
  struct Held {
    std::shared_ptr<Runtime::ActivityListenJob> listening;
    std::shared_ptr<Dml::PostOffice> office;
  };

  const Dml::ViewSpec view_;
  const std::shared_ptr<Dml::PostOffice> office_;
  Por::Construction::UnitFactory& factory_;
  TolMessagingChannel channel_;
  Async::ActionAdaptor listen_;
  std::shared_ptr<Runtime::ActivityListenJob> listening_;
};

Tol::Util::ActivityMonitoringFacade MakeFacade(const ActivityQuery& query) {
  if (query.has_source_machine)
    return Tol::Util::ActivityMonitoringFacade(query.source_machine, *query.office, *query.factory);
  return Tol::Util::ActivityMonitoringFacade(*query.office, *query.factory);
}

}  // namespace

std::shared_ptr<Async::Action> MakeListenAction(TolListenRequest request) {
  return std::make_shared<QueueAction<ListenJob, TolListenRequest>>(std::move(request));
}

std::unique_ptr<Async::Action> MakeWaitForActivityCompletionAction(const ActivityQuery& query,
                                                                   Common::Error& completion) {
  return Async::ActionAdaptor::Make([query, &completion](Async::ActionHandler& handler) {
    return MakeFacade(query).WaitForCompletion(query.activity, completion, handler);
  });
}

std::unique_ptr<Async::Action> MakeGetActivityResultAction(const ActivityQuery& query,
                                                           std::unique_ptr<Por::Construction::Unit>& result) {
  return Async::ActionAdaptor::Make([query, &result](Async::ActionHandler& handler) {
    return MakeFacade(query).GetResult(query.activity, result, handler);
  });
}

}  // namespace PyBind
