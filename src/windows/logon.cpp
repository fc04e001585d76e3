#include "windows/logon.h"

#include <atomic>

#include "common/system_messages.h"
#include "windows/last_error.h"

namespace Windows {
namespace {

std::atomic<LogonUserHook> g_hook{nullptr};

}  // namespace

bool LogonUserW(const Common::WChar* user, const Common::WChar* domain, const Common::WChar* password,
                DWORD logon_type, DWORD provider, TokenHandle* token) {
  (void)provider;
  if (token != nullptr) *token = nullptr;
  const LogonUserHook hook = g_hook.load();
  if (hook != nullptr && user != nullptr && token != nullptr) return hook(user, domain, password, logon_type, token);
  SetLastError(Common::Win32::kNotSupported);
  return false;
}

LogonUserHook SetLogonUserHook(LogonUserHook hook) { return g_hook.exchange(hook); }

}  // namespace Windows
