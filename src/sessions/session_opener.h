// Core::Sessions::CreateSessionalAccessPoint: opens a logon session on a service for a connection
// made with logon credentials and gives the access point through which the connection's later
// calls run inside it. The session id is new and random; the tenant's hierarchy node is read
// through the service's ViewManager; the credentials and the tenant node are stored in the session
// through its RemoteSessionManager.
//
// Neither the errors nor the traces of the opener carry values of the credentials unit.
#ifndef VELRUN_SESSIONS_SESSION_OPENER_H_
#define VELRUN_SESSIONS_SESSION_OPENER_H_

#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "binding/operational_context.h"
#include "common/guid.h"
#include "common/types.h"
#include "dml/view_spec.h"
#include "por/unit_factory.h"
#include "por/view.h"

namespace Core {
namespace Sessions {

// The calling thread's operational context names a logon session already.
constexpr uint32_t kErrorSessionExists = 0x2530004;
// No random bytes for a session id.
constexpr uint32_t kErrorNoSessionId = 0x01FA0017;

// Opens the session and wraps `access_point` in a SessionalAccessPoint of it. Runs on the calling
// thread and waits for each remote call. Throws Common::Error: 0x2530004 when the thread's
// operational context holds "LogonSessionID" (nothing is sent); 0xFA000B for null credentials;
// 0x2530003 when the credentials hold no "TenantID" text (nothing is sent) or the service knows no
// tenant node of it; the remote call's own error when OpenStaticView, OpenSession or
// PutSessionObject fails. A failure after OpenSession leaves that session open on the service.
std::shared_ptr<Binding::AccessPoint> CreateSessionalAccessPoint(std::shared_ptr<Binding::AccessPoint> access_point,
                                                                 std::shared_ptr<const Por::View::Unit> credentials,
                                                                 Por::Construction::UnitFactory& factory);

// The view of the tenant's hierarchy nodes: a pattern carrying "Is" = "Qarn::Tenants::HierarchyNode"
// with the property "ID" = `tenant_id`, and no options.
Dml::ViewSpec MakeTenantNodeSpec(const Common::WString& tenant_id, Por::Construction::UnitFactory& factory);

// The steps of one CreateSessionalAccessPoint call, in the order it runs them.
class SessionOpener : public Common::NonCopyable {
 public:
  SessionOpener(std::shared_ptr<Binding::AccessPoint> access_point, std::shared_ptr<const Por::View::Unit> credentials,
                Por::Construction::UnitFactory& factory);

  // A new random session id, unless `context` (may be null) names a logon session: 0x2530004.
  void ChooseSessionId(OperationalContext* context);
  // The first unit of the tenant-node view of the credentials' tenant.
  void ReadTenantNode();
  // OpenSession, then PutSessionObject "LogonSession" (the credentials) and "LogonTenant".
  void OpenSession();
  std::shared_ptr<Binding::AccessPoint> CreateAccessPoint() const;

  const Common::Guid& GetSessionId() const { return session_id_; }

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
  std::shared_ptr<const Por::View::Unit> credentials_;
  Por::Construction::UnitFactory& factory_;
  Common::Guid session_id_;
  std::shared_ptr<const Por::View::Unit> tenant_node_;
};

}  // namespace Sessions
}  // namespace Core

#endif  // VELRUN_SESSIONS_SESSION_OPENER_H_
