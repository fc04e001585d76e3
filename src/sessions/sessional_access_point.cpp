#include "sessions/sessional_access_point.h"

#include <utility>

#include "por/interface_names.h"

namespace Core {
namespace Sessions {

void SetLogonSessionProperty(const Common::WString& session_id, Binding::Request& request) {
  request.SetProperty(Por::InterfaceNames::kLogonSessionId, session_id);
}

SessionalAccessPoint::SessionalAccessPoint(std::shared_ptr<Binding::AccessPoint> decorated,
                                           const Common::Guid& session_id)
    : AccessPointDecoratorBase(*decorated), decorated_(std::move(decorated)),
      session_id_(Common::GuidToWString(session_id)) {}

void SessionalAccessPoint::CreateJob(Common::Error& error, std::unique_ptr<Binding::Request> request,
                                     std::unique_ptr<JobManagement::Job>& job) {
  if (request) SetLogonSessionProperty(session_id_, *request);
  AccessPointDecoratorBase::CreateJob(error, std::move(request), job);
}

}  // namespace Sessions
}  // namespace Core
