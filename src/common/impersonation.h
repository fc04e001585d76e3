// Stepping out of a thread's impersonation, and capturing it for another thread.
//
// A token is the identity record the thread acts as (common/identity.h); "none" when the thread
// acts as the process.
#ifndef VELRUN_COMMON_IMPERSONATION_H_
#define VELRUN_COMMON_IMPERSONATION_H_

#include "common/identity.h"

namespace Common {

class ImpersonationToken {
 public:
  ImpersonationToken() = default;

  // The calling thread's identity record, or none.
  static ImpersonationToken Capture() { return ImpersonationToken(ThreadIdentity()); }

  bool IsNone() const { return identity_ == nullptr; }
  const Identity& GetIdentity() const { return identity_; }

  // Makes the calling thread act as this token; none succeeds without changing anything.
  bool Impersonate() const {
    if (identity_ != nullptr) SetThreadIdentity(identity_);
    return true;
  }
  // Makes the calling thread act as the process.
  static bool Revert() {
    ClearThreadIdentity();
    return true;
  }
  void Close() { identity_.reset(); }

 private:
  explicit ImpersonationToken(Identity identity) : identity_(std::move(identity)) {}

  Identity identity_;
};

// Acts as the process for the scope's lifetime, then impersonates the captured token again.
class RevertToSelfScope {
 public:
  RevertToSelfScope() : token_(ImpersonationToken::Capture()), reverted_(ImpersonationToken::Revert()) {}
  ~RevertToSelfScope() {
    if (reverted_ && !token_.IsNone()) token_.Impersonate();
    token_.Close();
  }
  RevertToSelfScope(const RevertToSelfScope&) = delete;
  RevertToSelfScope& operator=(const RevertToSelfScope&) = delete;

 private:
  ImpersonationToken token_;
  bool reverted_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_IMPERSONATION_H_
