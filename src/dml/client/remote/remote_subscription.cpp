#include "dml/client/remote/remote_subscription.h"

#include <utility>

#include "async/job_blocks.h"
#include "dml/client/remote/async_request.h"
#include "dml/view_manager.h"

namespace Dml {
namespace Client {
namespace {

// One "AcquireUpdates" of a view; the updates go to the reader in order.
class PullViewUpdatesJob final : public SmartRequestRunner {
 public:
  // `handler` is held by the job until it has completed.
  PullViewUpdatesJob(std::shared_ptr<Binding::AccessPoint> access_point, uint32_t view_id,
                     SubscriptionReader& reader, std::shared_ptr<Async::ActionHandler> handler)
      : SmartRequestRunner(std::move(access_point), *handler),
        view_id_(view_id),
        reader_(reader),
        handler_hold_(std::move(handler)) {}

 protected:
  std::unique_ptr<Binding::Request> CreateRequest() override {
    return ViewManagement::MakeAcquireUpdatesRequest(view_id_, updates_);
  }
  void OnSuccess() override { DeliverUpdates(ToUpdateRecords(std::move(updates_)), reader_); }

 private:
  const uint32_t view_id_;
  SubscriptionReader& reader_;
  std::vector<ViewManagement::ViewUpdate> updates_;
  const std::shared_ptr<Async::ActionHandler> handler_hold_;
};

void SendCloseView(const std::shared_ptr<Binding::AccessPoint>& access_point, uint32_t view_id) {
  SendWithoutWaiting(access_point, ViewManagement::MakeCloseViewRequest(view_id));
}

}  // namespace

std::vector<UpdateRecord> ToUpdateRecords(std::vector<ViewManagement::ViewUpdate>&& updates) {
  std::vector<UpdateRecord> records;
  records.reserve(updates.size());
  for (ViewManagement::ViewUpdate& update : updates) {
    records.push_back(UpdateRecord{update.type, std::move(update.key), std::move(update.packedUpdate)});
  }
  updates.clear();
  return records;
}

StandaloneRemoteSubscription::StandaloneRemoteSubscription(std::shared_ptr<Binding::AccessPoint> access_point,
                                                           uint32_t view_id)
    : access_point_(std::move(access_point)), view_id_(view_id) {}

StandaloneRemoteSubscription::~StandaloneRemoteSubscription() { CloseView(); }

void StandaloneRemoteSubscription::CloseView() { SendCloseView(access_point_, view_id_); }

std::shared_ptr<Async::Job> StandaloneRemoteSubscription::Read(SubscriptionReader& reader,
                                                               Async::ActionHandler& handler) {
  // A failed read (a cancelled one too) closes the view before the caller hears of it.
  auto closing = std::make_shared<Async::Detail::CustomActionFailureHandler>(
      [access_point = access_point_, view_id = view_id_](const Common::Error&) { SendCloseView(access_point, view_id); },
      &handler);
  auto job = std::make_shared<PullViewUpdatesJob>(access_point_, view_id_, reader, std::move(closing));
  job->Run();
  return job;
}

}  // namespace Client
}  // namespace Dml
