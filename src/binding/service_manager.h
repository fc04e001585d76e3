// ServiceManagement::ServiceManager (component 221): what a service offers, its interface schema
// and its id. The access point asks it for the schema when it connects. ServiceManager_Proxy calls
// a remote one through an access point; the request factories build the calls for any runner.
#ifndef VELRUN_BINDING_SERVICE_MANAGER_H_
#define VELRUN_BINDING_SERVICE_MANAGER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "binding/access_point.h"
#include "binding/interface_info.h"
#include "binding/request.h"
#include "common/error.h"

namespace ServiceManagement {

constexpr uint32_t kServiceManagerId = 221;
constexpr uint64_t kServiceManagerVersion = 3;

class ServiceManager {
 public:
  virtual Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) = 0;
  virtual Common::Error GetServiceID(uint32_t& serviceID) = 0;
  virtual ~ServiceManager() = default;
};

class ServiceManager_Proxy final : public ServiceManager {
 public:
  explicit ServiceManager_Proxy(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(std::move(access_point)) {}

  // The schema is cleared and refilled from the reply; a service listing nothing leaves it empty.
  Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) override;
  Common::Error GetServiceID(uint32_t& serviceID) override;

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
};

// The outputs receive the reply and must outlive the request's job.
std::unique_ptr<Binding::Request> MakeGetServiceSchemaRequest(std::vector<InterfaceInfo>& schema);
std::unique_ptr<Binding::Request> MakeGetServiceIDRequest(uint32_t& serviceID);

}  // namespace ServiceManagement

#endif  // VELRUN_BINDING_SERVICE_MANAGER_H_
