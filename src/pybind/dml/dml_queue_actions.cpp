#include "pybind/dml/dml_queue_actions.h"

#include "async/errors.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "dml/client/actions/subscribe_without_report.h"
#include "pybind/dml/dml_message_sink.h"
#include "pybind/dml/limit_warning.h"
#include "pybind/services/posting_job.h"
#include "pybind/services/queue_action.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/dml/dml_queue_actions.cpp");

MessageSink MakeSink(const DmlQueueRequest& request, std::shared_ptr<MessageFilter> filter,
                     std::shared_ptr<MessagePoster> poster = nullptr) {
  return MessageSink(std::move(filter), request.action_id, request.connection_id, request.messenger_id,
                     request.registry, *request.factory, std::move(poster));
}

// Before the report's completion message: the script is told when a default limit cut the report.
void WarnIfCut(const Dml::ViewSpec& view, const Dml::PostOffice& office, const MessageSink& sink, uint64_t action_id) {
  if (const uint32_t limit = DefaultLimitThatCut(view, office, sink.ReportedCount())) {
    WarnLimitCutFromWorker(limit, action_id);
  }
}

class ReportJob final : public Async::JobComposition<ReportJob> {
 public:
  explicit ReportJob(const DmlQueueRequest& request)
      : view_(request.view),
        office_(request.office),
        action_id_(request.action_id),
        sink_(MakeSink(request, MakeReportFilter(request.syncsite))),
        report_([this](Async::ActionHandler& handler) { return office_->Report(view_, sink_, handler); }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler);
    StartAction(report_, &ReportJob::OnReported);
  }

 private:
  void OnReported() {
    WarnIfCut(view_, *office_, sink_, action_id_);
    sink_.DeliverReportCompletion();
  }

  const Dml::ViewSpec view_;
  const std::shared_ptr<Dml::PostOffice> office_;
  const uint64_t action_id_;
  MessageSink sink_;
  Async::ActionAdaptor report_;
};

// The subscription's messages reach the queue through a poster of its own: the reads run on the
// core's notification thread, which must never wait for a script's full queue. The job ends once
// the poster has handed over what the subscription delivered (after a cancel: what it was handing
// over), so the action's completion message comes last.
class SubscribeJob final : public PostingJob<SubscribeJob> {
 public:
  explicit SubscribeJob(const DmlQueueRequest& request)
      : PostingJob(request.registry, request.messenger_id, request.action_id, request.subscribed),
        view_(request.view),
        report_flag_(request.report_flag),
        office_(request.office),
        action_id_(request.action_id),
        factory_(*request.factory),
        sink_(MakeSink(request, MakeSubscribeFilter(request.report_flag, request.syncsite), GetPoster())),
        subscribe_([this](Async::ActionHandler& handler) {
          if (report_flag_ != kReportUnset) return office_->Subscribe(view_, sink_, subscription_, handler);
          return Dml::Actions::SubscribeWithoutReport(*office_, factory_, view_, subscription_, handler);
        }),
        read_([this](Async::ActionHandler& handler) { return subscription_->Read(sink_, handler); }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler, &SubscribeJob::OnEnded);
    StartAction(subscribe_, &SubscribeJob::OnSubscribed);
  }

 private:
  Common::Error OnSubscribed() {
    if (report_flag_ == kReportOn) {
      WarnIfCut(view_, *office_, sink_, action_id_);
      sink_.DeliverReportCompletion();
    }
    SignalSubscribed();
    return StartAction(read_, &SubscribeJob::OnRead);
  }
  Common::Error OnRead() { return ReadOn(read_, &SubscribeJob::OnRead, VELRUN_TAG(1)); }

  const Dml::ViewSpec view_;
  const int32_t report_flag_;
  const std::shared_ptr<Dml::PostOffice> office_;
  const uint64_t action_id_;
  Por::Construction::UnitFactory& factory_;
  MessageSink sink_;
  std::unique_ptr<Dml::Subscription> subscription_;
  Async::ActionAdaptor subscribe_;
  Async::ActionAdaptor read_;
};

}  // namespace

std::shared_ptr<Async::Action> MakeDmlReportAction(DmlQueueRequest request) {
  return std::make_shared<QueueAction<ReportJob, DmlQueueRequest>>(std::move(request));
}

std::shared_ptr<Async::Action> MakeDmlSubscribeAction(DmlQueueRequest request) {
  return std::make_shared<QueueAction<SubscribeJob, DmlQueueRequest>>(std::move(request));
}

}  // namespace PyBind
