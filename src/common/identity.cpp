#include "common/identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Common {
namespace {

thread_local Identity t_identity;

}  // namespace

std::string UserNameOfUid(uint32_t uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 && found != nullptr ? std::string(found->pw_name) : std::string();
  }
}

Identity MakeIdentity(uint32_t uid, std::vector<uint32_t> gids, std::string name) {
  auto record = std::make_shared<IdentityRecord>();
  record->uid = uid;
  record->gids = std::move(gids);
  record->name = std::move(name);
  return record;
}

Identity ProcessIdentity() {
  const gid_t primary = getegid();
  std::vector<uint32_t> gids{primary};
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
      if (std::find(gids.begin(), gids.end(), groups[i]) == gids.end()) gids.push_back(groups[i]);
    }
  }
  const uid_t uid = geteuid();
  return MakeIdentity(uid, std::move(gids), UserNameOfUid(uid));
}

Identity ThreadIdentity() { return t_identity; }

void SetThreadIdentity(Identity identity) { t_identity = std::move(identity); }

void ClearThreadIdentity() { t_identity.reset(); }

}  // namespace Common
