// Credentials as a service resolves them, and the internal interface that turns logon data (plain,
// or already obscured by the caller) into resolved credentials.
#ifndef VELRUN_CORE_CREDENTIALS_RESOLVER_H_
#define VELRUN_CORE_CREDENTIALS_RESOLVER_H_

#include "common/error.h"
#include "common/types.h"

namespace AccessManagement {

struct UnresolvedCredentials {
  Common::WString UserName;
  Common::WString Password;
};

// Texts the caller has obscured already; they travel as they are.
struct UnresolvedObscuredCredentials {
  Common::WString UserName;
  Common::WString Password;
};

struct ResolvedCredentials {
  Common::WString UserName;
  Common::WString Password;
};

class CredentialsResolverManagerInternal {
 public:
  virtual ~CredentialsResolverManagerInternal() = default;
  virtual Common::Error ResolveCredentials(const UnresolvedCredentials& logon, ResolvedCredentials& credentials) = 0;
  virtual Common::Error ResolveObscuredCredentials(const UnresolvedObscuredCredentials& logon,
                                                   ResolvedCredentials& credentials) = 0;
};

}  // namespace AccessManagement

#endif  // VELRUN_CORE_CREDENTIALS_RESOLVER_H_
