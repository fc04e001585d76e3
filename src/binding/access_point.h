// Binding::AccessPoint: a client's handle on one service, through which every call of a generated
// proxy becomes a remote job (its implementation: binding/access_point_impl.h); Binding::ServerRole:
// what the service lets a caller call.
#ifndef VELRUN_BINDING_ACCESS_POINT_H_
#define VELRUN_BINDING_ACCESS_POINT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/connector.h"
#include "binding/credentials_provider.h"
#include "binding/interface_info.h"
#include "binding/job.h"
#include "binding/request.h"
#include "binding/user.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"

namespace Binding {

class ServerRole {
 public:
  virtual ~ServerRole() = default;
  virtual bool IsMethodCallAllowed(const std::string& interface_name, const std::string& method_name) = 0;
  virtual bool IsCommandAllowed(const Common::Guid& command) = 0;
};

class AccessPoint : public Common::NonCopyable {
 public:
  // Implemented by the owner of an access point, which does not own it. The loss of the service
  // (OnClosed or OnError) is told once, on the connection's reader thread.
  class StatusHandler {
   public:
    virtual ~StatusHandler() = default;
    // Called by the creator of the access point once it is ready.
    virtual void OnConnected(AccessPoint* access_point) = 0;
    virtual void OnClosed(AccessPoint* access_point) = 0;
    virtual void OnError(AccessPoint* access_point, const Common::Error& error) = 0;
    // Asked when the service wants credentials; null for none.
    virtual CredentialsProvider* GetCredentialsProvider() = 0;
    // Handed to the connector unchanged; null for none.
    virtual ConnectContext* GetConnectContext() = 0;
  };

  virtual ~AccessPoint() = default;
  // Takes the request (null is refused with 0xAD000E) and gives the job that will run it.
  virtual void CreateJob(Common::Error& error, std::unique_ptr<Request> request,
                         std::unique_ptr<JobManagement::Job>& job) = 0;
  virtual const Core::User& GetConnectedUser() = 0;
  virtual uint32_t GetId() = 0;
  virtual uint32_t GetComponentId() = 0;
  virtual void GetConnectorInfo(ConnectorInfo& info) = 0;
  virtual void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) = 0;
  virtual void GetInterfaceVersion(Common::Error& error, uint32_t interface_id, uint32_t& version,
                                   uint32_t& min_version) = 0;
  virtual std::unique_ptr<ServerRole> CreateAccessControl() = 0;
};

// Runs `request` on `access_point` and waits: CreateJob, then Run with no handler; the job is
// destroyed before returning.
Common::Error Invoke(AccessPoint& access_point, std::unique_ptr<Request> request);

}  // namespace Binding

#endif  // VELRUN_BINDING_ACCESS_POINT_H_
