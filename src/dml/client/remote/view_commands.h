// The view commands of the remote post offices: each is one remote view call run as its own job,
// kept alive by the caller's job handle (and by itself until its request has finished). A report
// command hands the returned snapshot to the caller's report reader; a subscription command also
// makes the subscription and stores it into the caller's slot.
#ifndef VELRUN_DML_CLIENT_REMOTE_VIEW_COMMANDS_H_
#define VELRUN_DML_CLIENT_REMOTE_VIEW_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "dml/client/remote/async_request.h"
#include "dml/post_office.h"
#include "dml/view_manager.h"

namespace Dml {
namespace Client {

class ReportCommandBase : public SmartRequestRunner {
 public:
  ReportCommandBase(std::shared_ptr<Binding::AccessPoint> access_point, ViewSpec prepared, ReportReader& reader,
                    Async::ActionHandler& handler);

 protected:
  // The snapshot goes to the report reader, one guarded call per unit; then it is emptied.
  void OnSuccess() override;
  std::unique_ptr<Binding::Request> CreateRequest() override { return MakeRequest(view_); }

  virtual std::unique_ptr<Binding::Request> MakeRequest(const ViewSpec& view) = 0;
  // The list the reply fills.
  virtual std::vector<UnitPtr>& Snapshot() = 0;

  const ViewSpec view_;
  ReportReader& reader_;
};

class SubscriptionCommandBase : public ReportCommandBase {
 public:
  SubscriptionCommandBase(std::shared_ptr<Binding::AccessPoint> access_point, ViewSpec prepared,
                          ReportReader& initial, std::unique_ptr<Subscription>& slot, Async::ActionHandler& handler);

 protected:
  // Delivers the snapshot, then stores CreateSubscription() into the caller's slot (what it held
  // is destroyed first).
  void OnSuccess() override;
  virtual std::unique_ptr<Subscription> CreateSubscription() = 0;

  std::unique_ptr<Subscription>& slot_;
};

// "OpenDynamicView": the subscription is a StandaloneRemoteSubscription over the returned view.
class OpenDynamicViewCommand final : public SubscriptionCommandBase {
 public:
  using SubscriptionCommandBase::SubscriptionCommandBase;

 protected:
  std::unique_ptr<Binding::Request> MakeRequest(const ViewSpec& view) override;
  std::vector<UnitPtr>& Snapshot() override { return snapshot_; }
  std::unique_ptr<Subscription> CreateSubscription() override;
  // A view the service opened for a caller who cancelled is closed again; a Cancel lets the reply
  // arrive for that, so no view stays open on the service.
  void OnSuccessDiscarded() override;
  bool Undoable() const override { return true; }

 private:
  uint32_t view_id_ = 0;
  std::vector<UnitPtr> snapshot_;
};

// "OpenStaticView".
class OpenStaticViewCommand final : public ReportCommandBase {
 public:
  using ReportCommandBase::ReportCommandBase;

 protected:
  std::unique_ptr<Binding::Request> MakeRequest(const ViewSpec& view) override;
  std::vector<UnitPtr>& Snapshot() override { return snapshot_; }

 private:
  std::vector<UnitPtr> snapshot_;
};

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_VIEW_COMMANDS_H_
