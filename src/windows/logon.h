// LogonUserW: a logon with a user name and password. Linux offers no sound check of a password
// from an unprivileged process, so the stand-in answers false with ERROR_NOT_SUPPORTED unless a
// test has installed its own logon.
#ifndef VELRUN_WINDOWS_LOGON_H_
#define VELRUN_WINDOWS_LOGON_H_

#include <cstdint>

#include "common/types.h"
#include "windows/token.h"

namespace Windows {

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// `domain` may be null. On success `*token` is a primary token of the user (release with CloseToken).
bool LogonUserW(const Common::WChar* user, const Common::WChar* domain, const Common::WChar* password,
                DWORD logon_type, DWORD provider, TokenHandle* token);

// A logon that replaces the stand-in's answer (tests); null restores it. Answers the previous one.
using LogonUserHook = bool (*)(const Common::WChar* user, const Common::WChar* domain, const Common::WChar* password,
                               DWORD logon_type, TokenHandle* token);
LogonUserHook SetLogonUserHook(LogonUserHook hook);

}  // namespace Windows

#endif  // VELRUN_WINDOWS_LOGON_H_
