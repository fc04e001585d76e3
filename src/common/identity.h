// The user identity a thread acts as: the stand-in for an access token.
//
// A record (uid, groups, name) is immutable and shared by reference count. Each thread may carry
// one as its current identity; a thread without one acts as the process. Impersonation sets the
// calling thread's record, reverting clears it; a thread started on behalf of another takes a copy
// of the creator's record.
#ifndef VELRUN_COMMON_IDENTITY_H_
#define VELRUN_COMMON_IDENTITY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Common {

struct IdentityRecord {
  uint32_t uid = 0;
  // Primary group first, then the supplementary groups.
  std::vector<uint32_t> gids;
  // User name, UTF-8; empty when unknown.
  std::string name;
};

using Identity = std::shared_ptr<const IdentityRecord>;

Identity MakeIdentity(uint32_t uid, std::vector<uint32_t> gids, std::string name);
// The account name of `uid` from the user database; empty when it has none.
std::string UserNameOfUid(uint32_t uid);

// The process's effective user, its groups and its name (empty when the user database has none).
Identity ProcessIdentity();

// The calling thread's record; null when the thread acts as the process.
Identity ThreadIdentity();
// Makes `identity` the calling thread's record (null clears it).
void SetThreadIdentity(Identity identity);
void ClearThreadIdentity();

// Acts as `identity` on the calling thread for the scope's lifetime, then restores the earlier
// record (or none).
class ThreadIdentityScope {
 public:
  explicit ThreadIdentityScope(Identity identity) : saved_(ThreadIdentity()) {
    SetThreadIdentity(std::move(identity));
  }
  ~ThreadIdentityScope() { SetThreadIdentity(std::move(saved_)); }
  ThreadIdentityScope(const ThreadIdentityScope&) = delete;
  ThreadIdentityScope& operator=(const ThreadIdentityScope&) = delete;

 private:
  Identity saved_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_IDENTITY_H_
