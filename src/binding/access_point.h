// Binding::AccessPoint: a client's handle on one service, through which every call of a generated
// proxy becomes a remote job; Binding::ServerRole: what the service lets a caller call.
#ifndef VELRUN_BINDING_ACCESS_POINT_H_
#define VELRUN_BINDING_ACCESS_POINT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/interface_info.h"
#include "binding/job.h"
#include "binding/request.h"
#include "binding/user.h"
#include "common/error.h"
#include "common/types.h"

namespace Binding {

class ServerRole {
 public:
  virtual ~ServerRole() = default;
  virtual bool IsMethodCallAllowed(const std::string& interface_name, const std::string& method_name) = 0;
};

class AccessPoint : public Common::NonCopyable {
 public:
  virtual ~AccessPoint() = default;
  // Takes the request (null is refused with 0xAD000E) and gives the job that will run it.
  virtual void CreateJob(Common::Error& error, std::unique_ptr<Request> request,
                         std::unique_ptr<JobManagement::Job>& job) = 0;
  virtual const Core::User& GetConnectedUser() = 0;
  virtual uint32_t GetId() = 0;
  virtual uint32_t GetComponentId() = 0;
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
