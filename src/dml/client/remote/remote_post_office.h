// Dml::Client::RemotePostOffice: the post office of a connection to a remote Dml service whose
// "ViewManager" interface has version 1. Every Report and Subscribe is one remote call; a
// subscription is a StandaloneRemoteSubscription whose every Read pulls the view's updates once.
// Dml::Client::MakeRemotePostOffice picks the post office by that interface's version.
#ifndef VELRUN_DML_CLIENT_REMOTE_REMOTE_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_REMOTE_REMOTE_POST_OFFICE_H_

#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "dml/post_office.h"
#include "por/in_memory_unit_factory.h"

namespace Dml {
namespace Client {

// What a remote request without "LimitOptions" asks for at most. Readers that need every object
// state their limit (ReportOptions::WithLimitStated) instead of relying on it.
constexpr uint32_t kRemoteReportLimit = 2000;

// Nothing in it changes after construction: any thread may call it, and it may go while its
// requests run (each holds the access point).
class RemotePostOffice : public PostOffice {
 public:
  explicit RemotePostOffice(std::shared_ptr<Binding::AccessPoint> access_point);
  ~RemotePostOffice() override;

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

  // The request as it is sent: the pattern shared; options with "LimitOptions" shared as they are;
  // other options copied (none: an empty composite) with "LimitOptions" = 2000. The caller's units
  // are never changed.
  ViewSpec PrepareViewSpec(const ViewSpec& view);

 protected:
  const std::shared_ptr<Binding::AccessPoint> access_point_;
  Por::Construction::InMemoryUnitFactory unit_factory_;
};

// The plain post office for a "ViewManager" of version 1, the channeled one for any other version.
// No access point: 0xFC0017 "DML: Cannot access a disposed object."; a failed version query throws
// its error.
std::unique_ptr<PostOffice> MakeRemotePostOffice(const std::shared_ptr<Binding::AccessPoint>& access_point);

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_REMOTE_POST_OFFICE_H_
