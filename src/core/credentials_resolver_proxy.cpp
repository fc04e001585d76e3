#include "core/credentials_resolver_proxy.h"

#include "binding/typed_request.h"
#include "core/credential_records.h"

namespace AccessManagement {
namespace {

Binding::MethodDescriptor Method(uint32_t id, const char* name, uint64_t since) {
  return Binding::DescribeMethod(kCredentialsResolverId, id, "CredentialsResolverManagerInternal", name,
                                 kCredentialsResolverVersion, since);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeResolveCredentialsRequest(const UnresolvedCredentials& logon,
                                                                ResolvedCredentials& credentials) {
  return Binding::Detail::MakeTypedRequest<const UnresolvedCredentials&, ResolvedCredentials&>(
      Method(1, "ResolveCredentials", 1), {"logon", "credentials"}, logon, credentials);
}

std::unique_ptr<Binding::Request> MakeResolveObscuredCredentialsRequest(const UnresolvedObscuredCredentials& logon,
                                                                        ResolvedCredentials& credentials) {
  return Binding::Detail::MakeTypedRequest<const UnresolvedObscuredCredentials&, ResolvedCredentials&>(
      Method(2, "ResolveObscuredCredentials", 2), {"logon", "credentials"}, logon, credentials);
}

Common::Error CredentialsResolverManagerInternal_Proxy::ResolveCredentials(const UnresolvedCredentials& logon,
                                                                           ResolvedCredentials& credentials) {
  return Binding::Invoke(*access_point_, MakeResolveCredentialsRequest(logon, credentials));
}

Common::Error CredentialsResolverManagerInternal_Proxy::ResolveObscuredCredentials(
    const UnresolvedObscuredCredentials& logon, ResolvedCredentials& credentials) {
  return Binding::Invoke(*access_point_, MakeResolveObscuredCredentialsRequest(logon, credentials));
}

}  // namespace AccessManagement
