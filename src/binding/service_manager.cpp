#include "binding/service_manager.h"

#include "binding/typed_request.h"

namespace ServiceManagement {
namespace {

Binding::MethodDescriptor Method(uint32_t id, const char* name, uint64_t since) {
  return Binding::DescribeMethod(kServiceManagerId, id, "ServiceManager", name, kServiceManagerVersion, since);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeGetServiceSchemaRequest(std::vector<InterfaceInfo>& schema) {
  return Binding::Detail::MakeTypedRequest<std::vector<InterfaceInfo>&>(Method(1, "GetServiceSchema", 1), {"schema"},
                                                                        schema);
}

std::unique_ptr<Binding::Request> MakeGetServiceIDRequest(uint32_t& serviceID) {
  return Binding::Detail::MakeTypedRequest<uint32_t&>(Method(2, "GetServiceID", 3), {"serviceID"}, serviceID);
}

Common::Error ServiceManager_Proxy::GetServiceSchema(std::vector<InterfaceInfo>& schema) {
  return Binding::Invoke(*access_point_, MakeGetServiceSchemaRequest(schema));
}

Common::Error ServiceManager_Proxy::GetServiceID(uint32_t& serviceID) {
  return Binding::Invoke(*access_point_, MakeGetServiceIDRequest(serviceID));
}

}  // namespace ServiceManagement
