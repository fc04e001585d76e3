// Running a file operation under the identity that remote paths need.
//
// A process-wide provider names the identity to use for operations that go over the network; the
// system's own provider names none, so a scope changes nothing unless a host installs another. A
// scope saves the thread's identity record (a copy, which cannot fail) and restores exactly that
// record at its end.
#ifndef VELRUN_WINDOWS_IMPERSONATION_SCOPE_H_
#define VELRUN_WINDOWS_IMPERSONATION_SCOPE_H_

#include "common/identity.h"
#include "common/types.h"

namespace Windows {

// True when `path` begins with "\\?\UNC\" (exact case).
bool is_unc_path(const Common::WChar* path);

using NetworkTokenProvider = Common::Identity (*)();
// The identity for network operations, or null for none.
Common::Identity network_token_provider();
// Installs another provider (null: the system's own); answers the previous one.
NetworkTokenProvider set_network_token_provider(NetworkTokenProvider provider);

class impersonation_scope {
 public:
  // `active`: whether the operation goes over the network.
  explicit impersonation_scope(bool active);
  ~impersonation_scope();
  impersonation_scope(const impersonation_scope&) = delete;
  impersonation_scope& operator=(const impersonation_scope&) = delete;

  // Whether the scope switched the thread's identity.
  bool switched() const { return switched_; }

 private:
  bool switched_ = false;
  Common::Identity saved_;
};

}  // namespace Windows

#endif  // VELRUN_WINDOWS_IMPERSONATION_SCOPE_H_
