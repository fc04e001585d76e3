#include "network/auth_identity.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/text.h"
#include "network/socket.h"

namespace Network {
namespace {

constexpr uint32_t kNobodyId = 65534;

// The user database's entry of `name`; false when there is none.
bool FindUser(const std::string& name, uint32_t* uid, uint32_t* gid) {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return true;
  }
}

bool IsThisComputer(const std::string& domain) {
  if (domain.empty() || domain == ".") return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && strcasecmp(host, domain.c_str()) == 0) return true;
  const std::string full = Common::ToUtf8(GetComputerName());
  if (strcasecmp(full.c_str(), domain.c_str()) == 0) return true;
  // The first label of the fully qualified name, as NetBIOS-style domains give it.
  const std::string first = full.substr(0, full.find('.'));
  return !first.empty() && strcasecmp(first.c_str(), domain.c_str()) == 0;
}

}  // namespace

Common::Identity IdentityOfUser(uint32_t uid, uint32_t primary_gid) {
  std::string name = Common::UserNameOfUid(uid);
  std::vector<uint32_t> gids{primary_gid};
  if (!name.empty()) {
    std::vector<gid_t> groups(16);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(name.c_str(), primary_gid, groups.data(), &count) == -1 &&
           count > static_cast<int>(groups.size()) && count <= 65536)
      groups.resize(static_cast<size_t>(count));
    for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i)
      if (groups[i] != primary_gid) gids.push_back(groups[i]);
  }
  return Common::MakeIdentity(uid, std::move(gids), std::move(name));
}

Common::Identity NobodyIdentity(const std::string& name) {
  uint32_t uid = kNobodyId, gid = kNobodyId;
  FindUser("nobody", &uid, &gid);
  return Common::MakeIdentity(uid, {gid}, name);
}

Common::Identity IdentityOfAccount(const std::string& account) {
  const size_t slash = account.rfind('\\');
  const std::string domain = slash == std::string::npos ? std::string() : account.substr(0, slash);
  const std::string user = slash == std::string::npos ? account : account.substr(slash + 1);
  uint32_t uid = 0, gid = 0;
  if (!user.empty() && IsThisComputer(domain) && FindUser(user, &uid, &gid)) return IdentityOfUser(uid, gid);
  return NobodyIdentity(account);
}

}  // namespace Network
