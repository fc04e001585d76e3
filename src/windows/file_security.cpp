#include "windows/file_security.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/system_messages.h"
#include "common/text.h"
#include "windows/sid.h"

namespace Windows {
namespace {

constexpr const char* kAclAttribute = "system.posix_acl_access";
constexpr uint32_t kInvalidSecurityDescriptor = 1338;  // ERROR_INVALID_SECURITY_DESCR

std::vector<uint8_t> TextBytes(const Common::WString& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return bytes;
}

Common::WString BytesText(const std::vector<uint8_t>& bytes) {
  Common::WString text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<Common::WChar>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void WriteU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// `get` reads the access-list attribute as getxattr does.
template <class Get>
std::vector<uint8_t> ReadAcl(Get get, const struct stat& st) {
  std::vector<uint8_t> acl;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size <= 0) break;
    acl.resize(static_cast<size_t>(size));
    const ssize_t read = get(acl.data(), acl.size());
    if (read >= 0) {
      acl.resize(static_cast<size_t>(read));
      if (!acl.empty()) return acl;
      break;
    }
    if (errno != ERANGE) break;
  }
  std::vector<uint8_t> mode(4);
  WriteU32(mode.data(), st.st_mode & 07777);
  return mode;
}

// The uid or gid a SID text part names.
bool PartId(const std::vector<uint8_t>& bytes, bool user, uint32_t& id) {
  const Common::WString text = BytesText(bytes);
  const PSID sid = TextToSid(text.c_str());
  if (sid == nullptr) return false;
  const bool ok = user ? SidToUnixUser(sid, id) : SidToUnixGroup(sid, id);
  FreeSid(sid);
  return ok;
}

// Where a part is written: a path, or an open descriptor (which no change of the name redirects).
struct Target {
  const char* path;
  int fd;
  int set_mode(mode_t mode) const { return path != nullptr ? chmod(path, mode) : fchmod(fd, mode); }
  int set_acl(const std::vector<uint8_t>& acl) const {
    return path != nullptr ? setxattr(path, kAclAttribute, acl.data(), acl.size(), 0)
                           : fsetxattr(fd, kAclAttribute, acl.data(), acl.size(), 0);
  }
  int set_owner(uid_t uid, gid_t gid) const { return path != nullptr ? chown(path, uid, gid) : fchown(fd, uid, gid); }
};

uint32_t ApplyPart(const Target& target, const file_security_snapshot::part& part) {
  switch (part.kind) {
    case file_security_snapshot::dacl:
      if (part.descriptor.size() == 4) {
        if (target.set_mode(ReadU32(part.descriptor.data()) & 07777) != 0) return Common::Win32FromErrno(errno);
        return 0;
      }
      if (target.set_acl(part.descriptor) != 0)
        return errno == EINVAL ? kInvalidSecurityDescriptor : Common::Win32FromErrno(errno);
      return 0;
    case file_security_snapshot::group:
    case file_security_snapshot::owner: {
      const bool user = part.kind == file_security_snapshot::owner;
      uint32_t id = 0;
      if (!PartId(part.descriptor, user, id)) return kInvalidSecurityDescriptor;
      const int rc = user ? target.set_owner(id, static_cast<gid_t>(-1)) : target.set_owner(static_cast<uid_t>(-1), id);
      return rc == 0 ? 0 : Common::Win32FromErrno(errno);
    }
    default:
      return Common::Win32::kNotSupported;  // no system access lists here
  }
}

}  // namespace

file_security_snapshot::file_security_snapshot() {
  parts_[0].kind = dacl;
  parts_[1].kind = group;
  parts_[2].kind = owner;
  parts_[3].kind = sacl;
}

void file_security_snapshot::clear() {
  for (part& p : parts_) p.descriptor.clear();
}

bool file_security_snapshot::read(const Common::WChar* path) {
  clear();
  const std::string narrow = Common::ToUtf8(path != nullptr ? Common::WStringView(path) : Common::WStringView());
  struct stat st;
  if (narrow.empty() || stat(narrow.c_str(), &st) != 0) return true;
  parts_[0].descriptor =
      ReadAcl([&](void* data, size_t size) { return getxattr(narrow.c_str(), kAclAttribute, data, size); }, st);
  parts_[1].descriptor = TextBytes(SidText(UnixGroupSid(st.st_gid).get()));
  parts_[2].descriptor = TextBytes(SidText(UnixUserSid(st.st_uid).get()));
  return true;
}

bool file_security_snapshot::read(int fd) {
  clear();
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return true;
  parts_[0].descriptor = ReadAcl([&](void* data, size_t size) { return fgetxattr(fd, kAclAttribute, data, size); }, st);
  parts_[1].descriptor = TextBytes(SidText(UnixGroupSid(st.st_gid).get()));
  parts_[2].descriptor = TextBytes(SidText(UnixUserSid(st.st_uid).get()));
  return true;
}

uint32_t file_security_snapshot::serialize(std::unique_ptr<uint8_t[]>& blob) const {
  size_t total = 4 * part_count;
  for (const part& p : parts_) total += p.descriptor.size();
  blob.reset(new uint8_t[total]);
  uint8_t* out = blob.get();
  for (const part& p : parts_) {
    WriteU32(out, static_cast<uint32_t>(p.descriptor.size()));
    out += 4;
    if (!p.descriptor.empty()) std::memcpy(out, p.descriptor.data(), p.descriptor.size());
    out += p.descriptor.size();
  }
  return static_cast<uint32_t>(total);
}

bool file_security_snapshot::deserialize(const uint8_t* blob, size_t size) {
  clear();
  size_t pos = 0;
  for (part& p : parts_) {
    if (blob == nullptr || size - pos < 4) {
      clear();
      return false;
    }
    const uint32_t length = ReadU32(blob + pos);
    pos += 4;
    if (length > size - pos) {
      clear();
      return false;
    }
    p.descriptor.assign(blob + pos, blob + pos + length);
    pos += length;
  }
  return true;
}

uint32_t file_security_snapshot::apply(const Common::WChar* path) const {
  const std::string narrow = Common::ToUtf8(path != nullptr ? Common::WStringView(path) : Common::WStringView());
  uint32_t first = 0;
  for (const part& p : parts_) {
    if (p.descriptor.empty()) continue;
    const uint32_t code = narrow.empty() ? Common::Win32::kInvalidName : ApplyPart(Target{narrow.c_str(), -1}, p);
    if (first == 0) first = code;
  }
  return first;
}

uint32_t file_security_snapshot::apply(int fd) const {
  uint32_t first = 0;
  for (const part& p : parts_) {
    if (p.descriptor.empty()) continue;
    const uint32_t code = ApplyPart(Target{nullptr, fd}, p);
    if (first == 0) first = code;
  }
  return first;
}

}  // namespace Windows
