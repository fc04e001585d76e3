// Token elevation: the full token of a user whose process runs with a limited one, got from an
// elevation application that hands its token over on the pipe "token_elevation_pipe".
//
// Here no token is ever limited (there are no split administrator tokens), so EnsureElevated
// caches the process's own token and no application is started; starting one, for this user or
// another, is not supported (kErrorLaunchFailed caused by ERROR_NOT_SUPPORTED). The process grants
// no other process access to its handles: GrantHandleDuplication has nothing to do.
#ifndef VELRUN_CONNECTIVITY_TOKEN_ELEVATION_H_
#define VELRUN_CONNECTIVITY_TOKEN_ELEVATION_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/error.h"
#include "common/types.h"
#include "connectivity/security_token.h"
#include "network/pipe_listener.h"
#include "windows/token.h"

namespace Connectivity {

constexpr uint32_t kErrorElevationFailed = 0xAF000F;
constexpr uint32_t kErrorElevateImpersonated = 0xAF0010;
constexpr uint32_t kErrorNoElevationCommand = 0xAF001A;
constexpr uint32_t kErrorElevationInService = 0xAF001B;
constexpr uint32_t kErrorLaunchFailed = 0xAF001C;

constexpr char kElevationPipeName[] = "token_elevation_pipe";
// HKEY_LOCAL_MACHINE\kElevationKey: the commands of the elevation application for the current user
// and for another user.
constexpr Common::WChar kElevationKey[] = u"Software\\Velmora\\HarrowmarkConsole";
constexpr Common::WChar kElevationApplication[] = u"ElevationApplication";
constexpr Common::WChar kElevationApplicationHelper[] = u"ElevationApplicationHelper";
// Milliseconds Elevate waits for the application's token after starting it (default 120000).
constexpr char kElevationWaitSetting[] = "VELRUN_ELEVATION_WAIT_MS";

// Whether the token is a limited one; kErrorTokenType with the system error when it cannot be read.
Common::Error IsLimitedToken(Windows::TokenHandle token, bool& limited);

// Makes sure the thread's token is a full one: the thread's own token must not be limited
// (kErrorElevationFailed caused by kErrorElevateImpersonated), and the process token is elevated
// once and cached for the life of the process.
Common::Error EnsureElevated();
// EnsureElevated, then the current token (null when there is none).
Common::Error GetElevatedCurrentToken(std::unique_ptr<SecurityToken>& out);
// Logs the user on (the password is checked on every call) and elevates the logon token when it is
// limited; elevated tokens are cached per account.
Common::Error LogonElevatedToken(Common::WString domain, Common::WString user, const Common::WString& password,
                                 std::unique_ptr<SecurityToken>& out);
// Lets the elevation application and the services duplicate handles into this process: nothing to
// do here. kErrorTokenType when the thread's impersonation cannot be told.
Common::Error GrantHandleDuplication();

// A new handle of the cached elevated process token; false when none is cached.
bool CopyElevatedProcessToken(Windows::TokenHandle& out);

// The command of an elevation application (value kElevationApplication or
// kElevationApplicationHelper), quoted when it does not start with a double quote. None configured
// gives kErrorNoElevationCommand with the registry's error as cause.
Common::Error GetElevationCommand(const Common::WString& value_name, Common::WString& command);

// Receives the token of an elevation application on kElevationPipeName: the identity the kernel
// records for the connecting process.
class TokenElevator : public Network::PipeHandler {
 public:
  TokenElevator() = default;
  ~TokenElevator() override;
  TokenElevator(const TokenElevator&) = delete;
  TokenElevator& operator=(const TokenElevator&) = delete;

  void OnConnected(std::unique_ptr<Network::Pipe> pipe) override;
  void OnError(const Common::Error& error) override;
  void OnNotify() override;
  // Starts the elevation application.
  virtual Common::Error Launch() = 0;

  // Waits at most `milliseconds` for a hand-over or a failure; true when either came.
  bool Wait(uint32_t milliseconds);
  // The received token (InvalidToken when none), which the caller owns from then on.
  Windows::TokenHandle TakeToken();

 private:
  void Signal();

  std::mutex mutex_;
  std::condition_variable signalled_;
  bool done_ = false;
  Windows::TokenHandle token_ = Windows::InvalidToken();
};

class CurrentUserTokenElevator : public TokenElevator {
 public:
  Common::Error Launch() override;
};

class OtherUserTokenElevator : public TokenElevator {
 public:
  OtherUserTokenElevator(Common::WString domain, Common::WString user, Common::WString password);
  // Wipes the password.
  ~OtherUserTokenElevator() override;
  // A service process never starts the application for another user (kErrorElevationInService).
  Common::Error Launch() override;
  virtual Common::Error GetCommandLine(Common::WString& command);

 private:
  Common::WString domain_;
  Common::WString user_;
  Common::WString password_;
};

// Serves kElevationPipeName, launches the elevator's application and waits (kElevationWaitSetting)
// for its token. Every failure is kErrorElevationFailed, over the cause when there is one.
Common::Error Elevate(TokenElevator& elevator, Windows::TokenHandle& out);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_TOKEN_ELEVATION_H_
