// Binding::CredentialsProvider: what a caller gives a connect so that it can be asked for a user
// name and password when a computer wants them.
#ifndef VELRUN_BINDING_CREDENTIALS_PROVIDER_H_
#define VELRUN_BINDING_CREDENTIALS_PROVIDER_H_

#include "common/types.h"

namespace Binding {

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Asked for credentials for `target` (a computer name, or "localhost"); `user` and `password`
  // hold what was used so far. True when new ones were given.
  virtual bool AskCredentials(const Common::WString& target, Common::WString& user, Common::WString& password) = 0;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_CREDENTIALS_PROVIDER_H_
