// Core::Sessions::SessionalAccessPoint: the access point of a connection that runs inside a logon
// session of its service. It wraps the connection's access point and stamps every request it
// takes with the session id ("LogonSessionID"); all else is the wrapped access point's.
#ifndef VELRUN_SESSIONS_SESSIONAL_ACCESS_POINT_H_
#define VELRUN_SESSIONS_SESSIONAL_ACCESS_POINT_H_

#include <memory>

#include "binding/access_point.h"
#include "binding/access_point_decorator.h"
#include "binding/request.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"

namespace Core {
namespace Sessions {

// Sets the request's property "LogonSessionID" to `session_id` (the session's GUID text).
void SetLogonSessionProperty(const Common::WString& session_id, Binding::Request& request);

// Holds no state that changes: jobs may be created from several threads at once. Destroying it
// releases the wrapped access point and leaves the remote session open.
class SessionalAccessPoint final : public Binding::AccessPointDecoratorBase {
 public:
  // `decorated` must not be null.
  SessionalAccessPoint(std::shared_ptr<Binding::AccessPoint> decorated, const Common::Guid& session_id);

  // Stamps the request (a null one goes on untouched), then lets the wrapped access point make the job.
  void CreateJob(Common::Error& error, std::unique_ptr<Binding::Request> request,
                 std::unique_ptr<JobManagement::Job>& job) override;

  // The session id as sent: upper-case groups joined by "-", no braces.
  const Common::WString& GetSessionId() const { return session_id_; }

 private:
  const std::shared_ptr<Binding::AccessPoint> decorated_;
  const Common::WString session_id_;
};

}  // namespace Sessions
}  // namespace Core

#endif  // VELRUN_SESSIONS_SESSIONAL_ACCESS_POINT_H_
