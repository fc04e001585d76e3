#include "binding/service_calls_manager.h"

#include "binding/typed_request.h"

namespace Core {
namespace {

Binding::MethodDescriptor Method(uint32_t id, const char* name, uint64_t since) {
  return Binding::DescribeMethod(kServiceCallsManagerId, id, "ServiceCallsManager", name,
                                 kServiceCallsManagerVersion, since);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeGetConnectedUserInfoRequest(User& info) {
  return Binding::Detail::MakeTypedRequest<User&>(Method(1, "GetConnectedUserInfo", 1), {"info"}, info);
}

std::unique_ptr<Binding::Request> MakeGetAclRequest(AccessControlList& acl) {
  return Binding::Detail::MakeTypedRequest<AccessControlList&>(Method(2, "GetAcl", 3), {"acl"}, acl);
}

Common::Error ServiceCallsManager_Proxy::GetConnectedUserInfo(User& info) {
  return Binding::Invoke(*access_point_, MakeGetConnectedUserInfoRequest(info));
}

Common::Error ServiceCallsManager_Proxy::GetAcl(AccessControlList& acl) {
  return Binding::Invoke(*access_point_, MakeGetAclRequest(acl));
}

}  // namespace Core
