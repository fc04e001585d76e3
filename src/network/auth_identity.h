// The identity records an authenticated client stands for on the serving thread, and the server
// handler that acts as one.
#ifndef VELRUN_NETWORK_AUTH_IDENTITY_H_
#define VELRUN_NETWORK_AUTH_IDENTITY_H_

#include <cstdint>
#include <string>

#include "common/identity.h"
#include "network/auth_handler.h"

namespace Network {

// A local user with the user database's name and groups, `primary_gid` first.
Common::Identity IdentityOfUser(uint32_t uid, uint32_t primary_gid);

// The identity of an account name "domain\name" (or "name") that a network logon proved: the local
// user of that name when the domain is empty, "." or this computer's name (ignoring case) and the
// user exists; else "nobody" carrying the whole account name.
Common::Identity IdentityOfAccount(const std::string& account);

// "nobody" carrying `name`.
Common::Identity NobodyIdentity(const std::string& name);

// A server handler whose client, once authenticated, is an identity record.
class IdentityServerHandler : public ServerAuthHandler {
 public:
  bool Impersonate() override {
    if (identity_ == nullptr) return false;
    Common::SetThreadIdentity(identity_);
    return true;
  }
  bool RevertToSelf() override {
    if (identity_ == nullptr) return false;
    Common::ClearThreadIdentity();
    return true;
  }

 protected:
  Common::Identity identity_;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_AUTH_IDENTITY_H_
