#include "connectivity/current_token.h"

#include <utility>

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "connectivity/external_token.h"
#include "connectivity/impersonation_switch.h"
#include "connectivity/token_elevation.h"
#include "windows/last_error.h"
#include "windows/logon.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/current_token.cpp");

// TOKEN_QUERY_SOURCE | TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, and without the source.
constexpr Windows::DWORD kThreadTokenAccess = 0x0010 | 0x0008 | 0x0004 | 0x0002;
constexpr Windows::DWORD kProcessTokenAccess = 0x0008 | 0x0004 | 0x0002;

constexpr Common::WChar kAdministratorsSid[] = u"S-1-5-32-544";

}  // namespace

std::unique_ptr<SecurityToken> GetCurrentToken() {
  if (std::unique_ptr<SecurityToken> external = GetExternalTokenAccessor().Get()) return external;
  Windows::TokenHandle handle = Windows::InvalidToken();
  if (Windows::OpenThreadToken(kThreadTokenAccess, true, &handle) ||
      (Windows::GetLastError() != Common::Win32::kNoToken &&
       Windows::OpenThreadToken(kThreadTokenAccess, false, &handle))) {
    return std::make_unique<WindowsToken>(handle);
  }
  if (Windows::GetLastError() != Common::Win32::kNoToken) return nullptr;
  if (CopyElevatedProcessToken(handle) || Windows::OpenProcessToken(kProcessTokenAccess, &handle)) {
    return std::make_unique<WindowsToken>(handle);
  }
  return nullptr;
}

Common::Error GetCurrentTokenOrError(std::unique_ptr<SecurityToken>& out) {
  out = GetCurrentToken();
  if (out != nullptr) return Common::Error();
  return Common::Error::Create(VELRUN_TAG(1), kErrorNoToken).AddWin32Cause(Windows::GetLastError());
}

Common::Error IsAdministrator(const SecurityToken& token, bool& administrator) {
  const auto* windows = dynamic_cast<const WindowsToken*>(&token);
  if (windows == nullptr) {
    return Common::Error::CreateWithText(VELRUN_TAG(2), kErrorTokenType,
                                         Common::MessageCatalogue::Wide(Common::Msg::ConnectivityUnknownTokenType));
  }
  const Common::Identity identity = Windows::TokenIdentity(windows->GetHandle());
  if (identity == nullptr) {
    return Common::Error::Create(VELRUN_TAG(3), kErrorTokenType).AddWin32Cause(Common::Win32::kInvalidHandle);
  }
  administrator = Detail::IdentityHasSid(identity, kAdministratorsSid);
  return Common::Error();
}

Common::Error LogonUserToken(Common::WString domain, Common::WString user, const Common::WString& password,
                             std::unique_ptr<SecurityToken>& out) {
  std::unique_ptr<ImpersonationSwitch> as_process;
  if (Common::Error error = SwitchImpersonation(nullptr, as_process)) return error;
  if (domain.empty()) SplitUserName(domain, user);
  Windows::TokenHandle handle = Windows::InvalidToken();
  if (!Windows::LogonUserW(user.c_str(), domain.c_str(), password.c_str(), Windows::LOGON32_LOGON_INTERACTIVE,
                           Windows::LOGON32_PROVIDER_DEFAULT, &handle)) {
    const uint32_t code = Windows::GetLastError();
    Common::Error error = Common::Error::Create(VELRUN_TAG(4), kErrorNoToken).AddWin32Cause(code);
    if (code != kLogonFailure) return error;
    return Common::Error::Create(VELRUN_TAG(5), kErrorLogonRefused).SetCause(error);
  }
  out = std::make_unique<WindowsToken>(handle);
  return Common::Error();
}

}  // namespace Connectivity
