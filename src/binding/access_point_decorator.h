// Binding::AccessPointDecoratorBase: the base of access points that wrap another one and change
// only some of its behaviour. Every operation forwards to the decorated access point unchanged; a
// decorator overrides what it changes.
#ifndef VELRUN_BINDING_ACCESS_POINT_DECORATOR_H_
#define VELRUN_BINDING_ACCESS_POINT_DECORATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "binding/access_point.h"

namespace Binding {

class AccessPointDecoratorBase : public AccessPoint {
 public:
  // `decorated` must outlive the decorator; the derived class usually keeps it alive.
  explicit AccessPointDecoratorBase(AccessPoint& decorated) : decorated_(decorated) {}

  void CreateJob(Common::Error& error, std::unique_ptr<Request> request,
                 std::unique_ptr<JobManagement::Job>& job) override {
    decorated_.CreateJob(error, std::move(request), job);
  }
  const Core::User& GetConnectedUser() override { return decorated_.GetConnectedUser(); }
  uint32_t GetId() override { return decorated_.GetId(); }
  uint32_t GetComponentId() override { return decorated_.GetComponentId(); }
  void GetConnectorInfo(ConnectorInfo& info) override { decorated_.GetConnectorInfo(info); }
  void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) override {
    decorated_.GetInterfaces(error, out);
  }
  void GetInterfaceVersion(Common::Error& error, uint32_t interface_id, uint32_t& version,
                           uint32_t& min_version) override {
    decorated_.GetInterfaceVersion(error, interface_id, version, min_version);
  }
  std::unique_ptr<ServerRole> CreateAccessControl() override { return decorated_.CreateAccessControl(); }

 private:
  AccessPoint& decorated_;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_ACCESS_POINT_DECORATOR_H_
