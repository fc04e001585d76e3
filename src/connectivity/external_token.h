// Tokens handed in from outside this system: the identity of an external caller on whose behalf a
// thread works, kept in a per-thread slot. This system never fills the slot itself; whoever serves
// such a caller sets it for the thread's work, and the Dml stores read it to act as that caller.
#ifndef VELRUN_CONNECTIVITY_EXTERNAL_TOKEN_H_
#define VELRUN_CONNECTIVITY_EXTERNAL_TOKEN_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "common/identity.h"
#include "common/types.h"
#include "connectivity/security_token.h"

namespace Connectivity {

class ExternalToken final : public SecurityToken {
 public:
  // `type` names the serializer that can carry the token to a peer. A token without an identity
  // cannot be impersonated.
  ExternalToken(uint8_t type, Common::Identity identity) : type_(type), identity_(std::move(identity)) {}

  uint8_t GetType() const { return type_; }
  const Common::Identity& GetIdentity() const { return identity_; }
  std::unique_ptr<ExternalToken> CloneExternal() const { return std::make_unique<ExternalToken>(type_, identity_); }

  std::pair<Common::WString, Common::WString> GetAccountName() override { return Detail::AccountNameOf(identity_); }
  Common::WString GetSidString() override { return Detail::SidStringOf(identity_); }
  bool IsMemberOfAccount(const Common::WString& domain, const Common::WString& name) override {
    return Detail::IdentityIsInAccount(identity_, domain, name);
  }
  bool IsMemberOfSid(const Common::WString& sid) override { return Detail::IdentityHasSid(identity_, sid); }
  std::unique_ptr<SecurityToken> Clone() const override { return CloneExternal(); }
  bool Impersonate() override;
  bool Revert() override;

 private:
  uint8_t type_;
  Common::Identity identity_;
};

// The calling thread's external-token slot.
class ExternalTokenAccessor : public Common::NonCopyable {
 public:
  // Replaces (and destroys) the token in the slot.
  virtual void Set(std::unique_ptr<ExternalToken> token) = 0;
  virtual void Clear() = 0;
  // A clone of the slot's token; null when the slot is empty.
  virtual std::unique_ptr<ExternalToken> Get() const = 0;
};

// The process-wide accessor.
ExternalTokenAccessor& GetExternalTokenAccessor();

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_EXTERNAL_TOKEN_H_
