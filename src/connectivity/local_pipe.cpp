#include "connectivity/local_pipe.h"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "connectivity/external_token.h"
#include "connectivity/pipe_token.h"
#include "connectivity/token_elevation.h"
#include "network/opening.h"
#include "network/pipe_listener.h"
#include "network/pipe_socket.h"
#include "system/components.h"
#include "windows/last_error.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/local_pipe.cpp");
constexpr int32_t kTraceModule = 0xAF;

Common::Error TokenError(Common::LineTag tag, Common::Msg::Id text) {
  return Common::Error::CreateWithText(tag, kErrorTokenType, Common::MessageCatalogue::Wide(text));
}

// A token that cannot travel: of no known kind, or a system token of another user than the process's
// (the service would see this process's user instead).
Common::Error CheckToken(SecurityToken* token) {
  if (dynamic_cast<ExternalToken*>(token) != nullptr) return Common::Error();
  if (dynamic_cast<SystemToken*>(token) == nullptr) {
    return TokenError(VELRUN_TAG(1), Common::Msg::ConnectivityUnknownTokenType);
  }
  auto* windows = dynamic_cast<WindowsToken*>(token);
  const Common::Identity identity = windows != nullptr ? Windows::TokenIdentity(windows->GetHandle()) : nullptr;
  if (identity == nullptr || identity->uid != static_cast<uint32_t>(::geteuid())) {
    return TokenError(VELRUN_TAG(2), Common::Msg::ConnectivityInvalidToken);
  }
  return Common::Error();
}

// 0xAF0007 naming the pipe's socket path (its name when that is no valid pipe name).
Common::Error LocalPipeError(Common::LineTag tag, const std::string& name) {
  std::string road;
  try {
    road = Network::PipePath(name);
  } catch (const Common::Error&) {
    road = Network::FullPipeName(name);
  }
  return Common::Error::CreateWithText(
      tag, kErrorLocalPipe,
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::ConnectivityLocalPipeFailed), road));
}

void TraceTokenKind(int32_t kind, const std::string& name) {
  const Common::WString text = Core::FormatTokens(
      Common::FromUtf8(Common::MessageCatalogue::Narrow(Common::Msg::ConnectivitySendingExternalToken)),
      std::to_string(kind), name);
  Common::TraceAnsiMessage(1, kTraceModule, 0, Common::ToUtf8(text).c_str());
}

}  // namespace

Common::Error ConnectLocalPipeWithToken(const std::string& name, std::unique_ptr<SecurityToken> token,
                                        std::unique_ptr<Network::StreamSocket>& out) {
  if (Common::Error error = GrantHandleDuplication()) return error;
  if (Common::Error error = CheckToken(token.get())) return error;
  uint16_t version = 0;
  if (Common::Error error = Common::GetCommonPipeVersion(name, version)) {
    return LocalPipeError(VELRUN_TAG(3), name).SetCause(error);
  }
  // Each read of the opening (the identity hand-over's) waits at most the open wait.
  Network::OpeningScope opening("the local pipe's opening");
  std::unique_ptr<Network::Pipe> pipe;
  try {
    pipe = Network::ConnectPipe(name, Network::kPipeHello);
  } catch (const Common::Error& error) {
    return LocalPipeError(VELRUN_TAG(4), name).SetCause(error);
  }
  try {
    WritePipeBlock(*pipe, {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8)});
    if (version > 2) {
      const int32_t kind = GetTokenKindCode(token.get());
      const uint8_t byte = static_cast<uint8_t>(kind);
      if (!pipe->Write(&byte, 1)) {
        throw Common::Error::Create(VELRUN_TAG(5), kErrorPipeWrite).AddWin32Cause(Windows::GetLastError());
      }
      TraceTokenKind(kind, name);
    }
    Network::OpeningScope hand_over("the local pipe's identity hand-over");
    SendSecurityToken(*pipe, token.get());
    out = std::make_unique<Network::PipeSocket>(std::move(pipe));
  } catch (const Common::Error& error) {
    // Past the connect too, the failure names the pipe.
    return LocalPipeError(VELRUN_TAG(6), name).SetCause(error);
  }
  return Common::Error();
}

}  // namespace Connectivity
