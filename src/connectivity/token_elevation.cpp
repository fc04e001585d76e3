#include "connectivity/token_elevation.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "common/wait_setting.h"
#include "connectivity/current_token.h"
#include "connectivity/impersonation_switch.h"
#include "connectivity/pipe_token.h"
#include "system/components.h"
#include "windows/last_error.h"
#include "windows/registry.h"
#include "windows/version.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/token_elevation.cpp");

// TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE.
constexpr Windows::DWORD kElevationAccess = 0x0008 | 0x0004 | 0x0002;
constexpr Windows::DWORD kTokenElevationTypeFull = 2;
constexpr uint32_t kDefaultElevationWait = 120000;

// Guards the cached elevated process token, which once set stays for the life of the process.
struct ElevationState {
  std::mutex lock;
  Windows::TokenHandle process_token = Windows::InvalidToken();
};

ElevationState& Elevation() {
  static ElevationState* state = new ElevationState();  // lives until exit, with the token
  return *state;
}

// Elevated tokens of logged-on users by "domain\user"; entries are only added or replaced.
struct ElevatedTokenCache {
  std::mutex lock;
  std::map<Common::WString, std::shared_ptr<SecurityToken>> tokens;
};

ElevatedTokenCache& ElevatedTokens() {
  static ElevatedTokenCache* cache = new ElevatedTokenCache();
  return *cache;
}

bool ElevationCapable() { return (Windows::GetVersion() & 0xFF) > 5; }

uint32_t ElevationWaitMilliseconds() { return Common::ReadWaitSetting(kElevationWaitSetting, kDefaultElevationWait); }

Common::Error Failed(Common::LineTag tag, const Common::Error& cause) {
  Common::Error error = Common::Error::Create(tag, kErrorElevationFailed);
  if (cause) error.SetCause(cause);
  return error;
}

// The thread's own token is full: nothing to do, as no token is ever limited here.
Common::Error ElevateThreadToken(Windows::TokenHandle token) {
  bool limited = false;
  Common::Error error = IsLimitedToken(token, limited);
  Windows::CloseToken(token);
  if (error) return Failed(VELRUN_TAG(1), error);
  if (!limited) return Common::Error();
  return Failed(VELRUN_TAG(2), Common::Error::Create(VELRUN_TAG(3), kErrorElevateImpersonated));
}

// Under the elevation lock.
Common::Error ElevateProcessToken(ElevationState& state) {
  if (state.process_token != Windows::InvalidToken()) return Common::Error();
  Windows::TokenHandle token = Windows::InvalidToken();
  if (!Windows::OpenProcessToken(kElevationAccess, &token)) {
    return Failed(VELRUN_TAG(4), Common::Error::Create(VELRUN_TAG(5), kErrorNoToken)
                                      .AddWin32Cause(Windows::GetLastError()));
  }
  bool limited = false;
  if (Common::Error error = IsLimitedToken(token, limited)) {
    Windows::CloseToken(token);
    return Failed(VELRUN_TAG(6), error);
  }
  if (limited) {
    Windows::CloseToken(token);
    CurrentUserTokenElevator elevator;
    if (Common::Error error = Elevate(elevator, token)) return error;
  }
  state.process_token = token;
  return Common::Error();
}

Common::Error LaunchNotSupported(Common::LineTag tag) {
  return Common::Error::Create(tag, kErrorLaunchFailed).AddWin32Cause(Common::Win32::kNotSupported);
}

}  // namespace

Common::Error IsLimitedToken(Windows::TokenHandle token, bool& limited) {
  const std::unique_ptr<uint8_t[]> type = Windows::GetTokenInfo(Windows::TokenElevationType, token);
  if (type == nullptr) {
    return Common::Error::Create(VELRUN_TAG(10), kErrorTokenType).AddWin32Cause(Windows::GetLastError());
  }
  Windows::DWORD value = 0;
  std::memcpy(&value, type.get(), sizeof value);
  limited = value != Windows::kTokenElevationTypeDefault && value != kTokenElevationTypeFull;
  return Common::Error();
}

Common::Error EnsureElevated() {
  if (!ElevationCapable()) return Common::Error();
  ElevationState& state = Elevation();
  std::lock_guard<std::mutex> hold(state.lock);
  Windows::TokenHandle token = Windows::InvalidToken();
  if (Windows::OpenThreadToken(kElevationAccess, true, &token)) return ElevateThreadToken(token);
  const uint32_t code = Windows::GetLastError();
  if (code != Common::Win32::kNoToken) return Failed(VELRUN_TAG(11), Common::Error()).AddWin32Cause(code);
  return ElevateProcessToken(state);
}

Common::Error GetElevatedCurrentToken(std::unique_ptr<SecurityToken>& out) {
  if (Common::Error error = EnsureElevated()) return error;
  out = GetCurrentToken();
  return Common::Error();
}

bool CopyElevatedProcessToken(Windows::TokenHandle& out) {
  if (!ElevationCapable()) return false;
  ElevationState& state = Elevation();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.process_token == Windows::InvalidToken()) return false;
  Common::Identity identity = Windows::TokenIdentity(state.process_token);
  if (identity == nullptr) return false;
  out = Windows::MakeToken(std::move(identity), false);
  return true;
}

Common::Error LogonElevatedToken(Common::WString domain, Common::WString user, const Common::WString& password,
                                 std::unique_ptr<SecurityToken>& out) {
  if (domain.empty()) SplitUserName(domain, user);
  std::unique_ptr<SecurityToken> logon;
  if (Common::Error error = LogonUserToken(domain, user, password, logon)) return error;
  if (!ElevationCapable()) {
    out = std::move(logon);
    return Common::Error();
  }
  auto* windows = dynamic_cast<WindowsToken*>(logon.get());
  if (windows == nullptr) {
    return Common::Error::CreateWithText(VELRUN_TAG(12), kErrorElevationFailed,
                                         Common::MessageCatalogue::Wide(Common::Msg::ConnectivityUnknownTokenType));
  }
  bool limited = false;
  if (Common::Error error = IsLimitedToken(windows->GetHandle(), limited)) return Failed(VELRUN_TAG(13), error);
  if (!limited) {
    out = std::move(logon);
    return Common::Error();
  }
  const std::pair<Common::WString, Common::WString> account = logon->GetAccountName();
  logon.reset();
  const Common::WString key = account.first + u"\\" + account.second;
  ElevatedTokenCache& cache = ElevatedTokens();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    const auto found = cache.tokens.find(key);
    if (found != cache.tokens.end()) {
      out = found->second->Clone();
      return Common::Error();
    }
  }
  OtherUserTokenElevator elevator(account.first, account.second, password);
  Windows::TokenHandle token = Windows::InvalidToken();
  if (Common::Error error = Elevate(elevator, token)) return error;
  auto elevated = std::make_unique<WindowsToken>(token);
  std::shared_ptr<SecurityToken> cached = elevated->Clone();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.tokens[key] = std::move(cached);
  }
  out = std::move(elevated);
  return Common::Error();
}

Common::Error GrantHandleDuplication() {
  // Handles never pass between processes here (the hand-over carries the kernel's record of the
  // peer), so no process is given access to this one's.
  bool impersonating = false;
  if (Common::Error error = IsThreadImpersonating(impersonating)) {
    return Common::Error::Create(VELRUN_TAG(14), kErrorTokenType).SetCause(error);
  }
  return Common::Error();
}

Common::Error GetElevationCommand(const Common::WString& value_name, Common::WString& command) {
  Common::WString value;
  const Common::Error error =
      Common::Registry::ReadWideString(Windows::HkeyLocalMachine(), kElevationKey, value_name, value);
  if (value.empty()) {
    Common::Error missing = Common::Error::Create(VELRUN_TAG(15), kErrorNoElevationCommand);
    if (error) missing.SetCause(error);
    return missing;
  }
  command = value[0] == u'"' ? value : u"\"" + value + u"\"";
  return Common::Error();
}

TokenElevator::~TokenElevator() {
  if (token_ != Windows::InvalidToken()) Windows::CloseToken(token_);
}

void TokenElevator::OnConnected(std::unique_ptr<Network::Pipe> pipe) {
  Windows::TokenHandle token = Windows::InvalidToken();
  try {
    const std::unique_ptr<WindowsToken> received = ReceiveSystemToken(*pipe);
    Common::Identity identity = Windows::TokenIdentity(received->GetHandle());
    if (identity != nullptr) token = Windows::MakeToken(std::move(identity), false);
  } catch (const Common::Error&) {
    // The application's hand-over failed: no token.
  }
  pipe.reset();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (token_ == Windows::InvalidToken()) {
      token_ = token;
      token = Windows::InvalidToken();
    }
  }
  if (token != Windows::InvalidToken()) Windows::CloseToken(token);
  Signal();
}

void TokenElevator::OnError(const Common::Error&) { Signal(); }

void TokenElevator::OnNotify() { Signal(); }

void TokenElevator::Signal() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    done_ = true;
  }
  signalled_.notify_all();
}

bool TokenElevator::Wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(mutex_);
  return signalled_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return done_; });
}

Windows::TokenHandle TokenElevator::TakeToken() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::exchange(token_, Windows::InvalidToken());
}

Common::Error CurrentUserTokenElevator::Launch() {
  Common::WString command;
  if (Common::Error error = GetElevationCommand(kElevationApplication, command)) return error;
  // Starting a program with raised rights has no equivalent here.
  return LaunchNotSupported(VELRUN_TAG(20));
}

OtherUserTokenElevator::OtherUserTokenElevator(Common::WString domain, Common::WString user, Common::WString password)
    : domain_(std::move(domain)), user_(std::move(user)), password_(std::move(password)) {}

OtherUserTokenElevator::~OtherUserTokenElevator() {
  volatile Common::WChar* text = password_.data();
  for (size_t i = 0; i < password_.size(); ++i) text[i] = 0;
}

Common::Error OtherUserTokenElevator::Launch() {
  int service = 0;
  if (!Common::GetServiceModuleType(service)) return Common::Error::Create(VELRUN_TAG(21), kErrorElevationInService);
  Common::WString command;
  if (Common::Error error = GetCommandLine(command)) return error;
  // Starting a program as another user needs rights this process does not have.
  return LaunchNotSupported(VELRUN_TAG(22));
}

Common::Error OtherUserTokenElevator::GetCommandLine(Common::WString& command) {
  return GetElevationCommand(kElevationApplicationHelper, command);
}

Common::Error Elevate(TokenElevator& elevator, Windows::TokenHandle& out) {
  GrantHandleDuplication();
  try {
    const std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener(kElevationPipeName, &elevator);
    listener->Start();
    if (Common::Error error = elevator.Launch()) {
      listener->Stop();
      return Failed(VELRUN_TAG(30), error);
    }
    const bool answered = elevator.Wait(ElevationWaitMilliseconds());
    listener->Stop();
    if (!answered) {
      return Common::Error::CreateWithText(VELRUN_TAG(31), kErrorElevationFailed,
                                           Common::MessageCatalogue::Wide(Common::Msg::ConnectivityElevationTimedOut));
    }
  } catch (const Common::Error& error) {
    return Failed(VELRUN_TAG(32), error);
  }
  const Windows::TokenHandle token = elevator.TakeToken();
  if (token == Windows::InvalidToken()) return Failed(VELRUN_TAG(33), Common::Error());
  out = token;
  return Common::Error();
}

}  // namespace Connectivity
