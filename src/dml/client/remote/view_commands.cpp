#include "dml/client/remote/view_commands.h"

#include <utility>

#include "dml/client/actions/delivery.h"
#include "dml/client/remote/remote_subscription.h"

namespace Dml {
namespace Client {

ReportCommandBase::ReportCommandBase(std::shared_ptr<Binding::AccessPoint> access_point, ViewSpec prepared,
                                     ReportReader& reader, Async::ActionHandler& handler)
    : SmartRequestRunner(std::move(access_point), handler), view_(std::move(prepared)), reader_(reader) {}

void ReportCommandBase::OnSuccess() {
  std::vector<UnitPtr>& snapshot = Snapshot();
  DeliverReports(snapshot, reader_);
  snapshot.clear();
}

SubscriptionCommandBase::SubscriptionCommandBase(std::shared_ptr<Binding::AccessPoint> access_point,
                                                 ViewSpec prepared, ReportReader& initial,
                                                 std::unique_ptr<Subscription>& slot, Async::ActionHandler& handler)
    : ReportCommandBase(std::move(access_point), std::move(prepared), initial, handler), slot_(slot) {}

void SubscriptionCommandBase::OnSuccess() {
  ReportCommandBase::OnSuccess();
  std::unique_ptr<Subscription> made = CreateSubscription();
  slot_.reset();
  slot_ = std::move(made);
}

std::unique_ptr<Binding::Request> OpenDynamicViewCommand::MakeRequest(const ViewSpec& view) {
  return ViewManagement::MakeOpenDynamicViewRequest(view, view_id_, snapshot_);
}

std::unique_ptr<Subscription> OpenDynamicViewCommand::CreateSubscription() {
  return std::make_unique<StandaloneRemoteSubscription>(access_point_, view_id_);
}

void OpenDynamicViewCommand::OnSuccessDiscarded() {
  snapshot_.clear();
  SendWithoutWaiting(access_point_, ViewManagement::MakeCloseViewRequest(view_id_));
}

std::unique_ptr<Binding::Request> OpenStaticViewCommand::MakeRequest(const ViewSpec& view) {
  return ViewManagement::MakeOpenStaticViewRequest(view, snapshot_);
}

}  // namespace Client
}  // namespace Dml
