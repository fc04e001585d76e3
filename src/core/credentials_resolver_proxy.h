// AccessManagement::CredentialsResolverManagerInternal_Proxy: a service's credentials resolver
// (component 346), called through an access point; and the request factories of its two methods.
#ifndef VELRUN_CORE_CREDENTIALS_RESOLVER_PROXY_H_
#define VELRUN_CORE_CREDENTIALS_RESOLVER_PROXY_H_

#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "binding/request.h"
#include "core/credentials_resolver.h"

namespace AccessManagement {

constexpr uint32_t kCredentialsResolverId = 346;
constexpr uint64_t kCredentialsResolverVersion = 2;

class CredentialsResolverManagerInternal_Proxy final : public CredentialsResolverManagerInternal,
                                                       public Common::NonCopyable {
 public:
  explicit CredentialsResolverManagerInternal_Proxy(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(std::move(access_point)) {}

  Common::Error ResolveCredentials(const UnresolvedCredentials& logon, ResolvedCredentials& credentials) override;
  // Refused (0xAD0017) by a resolver of version 1.
  Common::Error ResolveObscuredCredentials(const UnresolvedObscuredCredentials& logon,
                                           ResolvedCredentials& credentials) override;

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
};

// `credentials` receives the reply and must outlive the request's job.
std::unique_ptr<Binding::Request> MakeResolveCredentialsRequest(const UnresolvedCredentials& logon,
                                                                ResolvedCredentials& credentials);
std::unique_ptr<Binding::Request> MakeResolveObscuredCredentialsRequest(const UnresolvedObscuredCredentials& logon,
                                                                        ResolvedCredentials& credentials);

}  // namespace AccessManagement

#endif  // VELRUN_CORE_CREDENTIALS_RESOLVER_PROXY_H_
