// Core::ServiceCallsManager (component 198): who the connected user is and what the service lets
// it call. The access point asks it for both when it connects. ServiceCallsManager_Proxy calls a
// remote one through an access point; the request factories build the calls for any runner.
#ifndef VELRUN_BINDING_SERVICE_CALLS_MANAGER_H_
#define VELRUN_BINDING_SERVICE_CALLS_MANAGER_H_

#include <cstdint>
#include <memory>

#include "binding/access_control_list.h"
#include "binding/access_point.h"
#include "binding/request.h"
#include "binding/user.h"
#include "common/error.h"

namespace Core {

constexpr uint32_t kServiceCallsManagerId = 198;
constexpr uint64_t kServiceCallsManagerVersion = 3;

class ServiceCallsManager {
 public:
  virtual ~ServiceCallsManager() = default;
  virtual Common::Error GetConnectedUserInfo(User& info) = 0;
  virtual Common::Error GetAcl(AccessControlList& acl) = 0;
};

class ServiceCallsManager_Proxy final : public ServiceCallsManager, public Common::NonCopyable {
 public:
  explicit ServiceCallsManager_Proxy(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(std::move(access_point)) {}

  Common::Error GetConnectedUserInfo(User& info) override;
  Common::Error GetAcl(AccessControlList& acl) override;

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
};

// The outputs receive the reply and must outlive the request's job.
std::unique_ptr<Binding::Request> MakeGetConnectedUserInfoRequest(User& info);
std::unique_ptr<Binding::Request> MakeGetAclRequest(AccessControlList& acl);

}  // namespace Core

#endif  // VELRUN_BINDING_SERVICE_CALLS_MANAGER_H_
