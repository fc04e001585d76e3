#include "windows/security_attributes.h"

#include <algorithm>

#include "common/sync.h"
#include "common/system_messages.h"
#include "windows/last_error.h"
#include "windows/token.h"
#include "windows/version.h"

namespace Windows {
namespace {

namespace Win32 = Common::Win32;

bool IsCurrentUser(const Common::WChar* trustee) {
  static const char kName[] = "!curuser";
  size_t i = 0;
  for (; kName[i] != '\0'; ++i) {
    Common::WChar c = trustee[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<Common::WChar>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(kName[i])) return false;
  }
  return trustee[i] == 0;
}

Common::CriticalSection& NetworkLock() {
  static Common::CriticalSection* lock = new Common::CriticalSection();
  return *lock;
}

}  // namespace

SecurityAttributes::SecurityAttributes(const Entry* entries) {
  if (!IsNtFamily() || entries == nullptr || entries[0].trustee == nullptr) return;
  for (const Entry* entry = entries; entry->trustee != nullptr; ++entry) {
    Common::WString sid;
    if (IsCurrentUser(entry->trustee)) {
      Common::WChar text[kSidTextBufferLength];
      if (!GetUserSidText(text, nullptr)) {
        error_ = GetLastError();
        break;
      }
      sid = text;
    } else {
      const PSID parsed = TextToSid(entry->trustee);
      if (parsed == nullptr) {
        error_ = GetLastError();
        break;
      }
      sid = SidText(parsed);
      FreeSid(parsed);
    }
    entries_.push_back(AccessEntry{sid, entry->access, entry->inheritance});
  }
  if (error_ != 0) entries_.clear();
}

void SecurityAttributes::MergeFrom(const SecurityAttributes& other) {
  if (error_ != 0) return;
  for (const AccessEntry& entry : other.entries_) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const AccessEntry& existing) { return existing.sid == entry.sid; }),
                   entries_.end());
    entries_.push_back(entry);
  }
}

DWORD GrantKernelObjectAccess(HANDLE, const void*, DWORD, DWORD, DWORD) { return Win32::kNotSupported; }

DWORD AddNetworkConnection(HWND, NETRESOURCEW*, const Common::WChar*, const Common::WChar*, DWORD) {
  Common::CriticalSection::ScopedLock lock(&NetworkLock());
  return Win32::kNotSupported;
}

DWORD GetUniversalName(const Common::WChar*, DWORD, void*, DWORD*) {
  Common::CriticalSection::ScopedLock lock(&NetworkLock());
  return Win32::kNotConnected;
}

void CancelServerConnections(bool, const Common::WChar*) {
  Common::CriticalSection::ScopedLock lock(&NetworkLock());
}

bool IsRelogonPackageAvailable() {
  SetLastError(Win32::kNotSupported);
  return false;
}

}  // namespace Windows
