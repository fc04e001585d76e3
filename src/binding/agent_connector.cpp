#include "binding/agent_connector.h"

#include <cerrno>
#include <utility>

#include "binding/base_connector.h"
#include "binding/connect_errors.h"
#include "binding/credentials_prompt.h"
#include "binding/local_endpoints.h"
#include "binding/service_errors.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "connectivity/security_token.h"
#include "connectivity/stream_socket_connection.h"
#include "network/auth_handler.h"
#include "network/computer_browser.h"
#include "network/computer_identifier.h"
#include "network/socket.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/agent_connector.cpp");
constexpr size_t kMaxAddressText = 64;

Common::Error EstablishFailed(Common::LineTag tag, uint32_t code, const Common::WChar* text) {
  return MakeServiceError(tag, kErrorEstablishFailed, text, code);
}

// While credentials are stored, the connect runs as the process, not as the identity the thread
// impersonates; that identity is restored once, at the end.
class ImpersonationPause {
 public:
  Common::Error Begin(bool credentials_stored) {
    if (!credentials_stored) return Common::Error();
    bool impersonating = false;
    if (Common::Error error = Connectivity::ThreadHasToken(impersonating)) return error;
    if (!impersonating) return Common::Error();
    if (Common::Error error = Connectivity::CaptureThreadToken(token_)) return error;
    token_->Revert();
    return Common::Error();
  }
  void End() {
    if (token_ != nullptr) token_->Impersonate();
    token_.reset();
  }
  ~ImpersonationPause() { End(); }

 private:
  std::unique_ptr<Connectivity::SecurityToken> token_;
};

class AgentConnector : public BaseConnector {
 public:
  AgentConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                 std::shared_ptr<ComputerBrowser> browser, std::shared_ptr<ComputerIdentifier> computer,
                 std::shared_ptr<std::mutex> identity_lock, const Common::WString& user,
                 const Common::WString& password, const Connectivity::ConnectionInfo& info)
      : BaseConnector(target_name, code, version, info, user, password),
        browser_(std::move(browser)),
        computer_(std::move(computer)),
        identity_lock_(std::move(identity_lock)),
        info_record_{0, Common::WString(), target_name, version} {}

  void GetInfo(ConnectorInfo& info) override {
    std::lock_guard<std::mutex> hold(info_lock_);
    info = info_record_;
  }

 protected:
  void DoConnect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
                 CredentialsProvider* provider, ConnectContext* context) override {
    // Only these families have an agent to ask; any other fails before the network is touched.
    if (code_ != 33 && code_ != 34 && code_ != 35 && code_ != 49) {
      error = Common::Error::Create(VELRUN_TAG(1), kErrorNoEndpoint);
      return;
    }
    CredentialsPromptScope prompt(provider);
    std::unique_ptr<Network::StreamSocket> stream;
    if ((error = ConnectStream(stream, context))) return;
    Common::WString host;
    if ((error = HostNameOfStream(*stream, code_, host))) return;
    {
      std::lock_guard<std::mutex> hold(info_lock_);
      info_record_.HostName = host;
    }
    if (Common::Error failed = Connectivity::CreateStreamSocketConnection(std::move(stream), info_, connection)) {
      error = EstablishFailed(VELRUN_TAG(2), code_,
                              Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed))
                  .SetCause(failed);
    }
  }

 private:
  Common::Error ConnectStream(std::unique_ptr<Network::StreamSocket>& stream, ConnectContext* context) {
    ImpersonationPause pause;
    if (Common::Error error = pause.Begin(!HasNoCredentials())) return error;
    std::lock_guard<std::mutex> identity(*identity_lock_);
    file_object::release_ptr<i_dir> directory(browser_ != nullptr ? browser_->open_dir_id(computer_.get()) : nullptr);
    if (directory == nullptr) {
      return EstablishFailed(VELRUN_TAG(3), code_, Common::MessageCatalogue::Wide(Common::Msg::BindingConnectionFailedAgent));
    }
    Common::WString user, password;
    GetCredentials(user, password);
    SendComputerCredentials(*directory, user, password);
    WipeSecret(password);
    if (directory->failed()) {
      return EstablishFailed(VELRUN_TAG(4), code_,
                             Common::MessageCatalogue::Wide(Common::Msg::BindingAgentCredentialsRefused));
    }
    const ComponentRange range{static_cast<uint16_t>(code_), 1, 0xFFFF};
    uint16_t negotiated = 0;
    Common::Error failed = computer_->Connect(range, negotiated, &Network::GetClientAuthProvider(), stream,
                                              context != nullptr ? context->certificate_check : nullptr);
    if (!failed) {
      Common::WString used_password = computer_->GetPassword();
      StoreCredentials(computer_->GetUserName(), used_password);
      WipeSecret(used_password);
    }
    pause.End();
    if (failed)
      return EstablishFailed(VELRUN_TAG(5), code_,
                             Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed))
          .SetCause(failed);
    return Common::Error();
  }

  std::shared_ptr<ComputerBrowser> browser_;
  std::shared_ptr<ComputerIdentifier> computer_;
  std::shared_ptr<std::mutex> identity_lock_;
  std::mutex info_lock_;
  ConnectorInfo info_record_;
};

}  // namespace

Common::Error HostNameOfStream(Network::StreamSocket& stream, uint32_t code, Common::WString& out) {
  if (stream.GetKind() == Network::kStreamKindPipe) {
    out = u"localhost";
    return Common::Error();
  }
  Network::Socket* socket = stream.GetSocket();
  std::string text;
  if (socket != nullptr) {
    const Network::SocketAddress peer = Network::SocketAddress::Peer(socket->GetHandle());
    // The peer reset the link after the logon, before the session began: a loss (the open names
    // its step), not a peer without an address.
    if (peer.IsEmpty() && errno == ENOTCONN)
      return MakeServiceError(VELRUN_TAG(11), kErrorConnectionLost, GetConnectionLostText(code), code);
    if (!peer.IsEmpty()) text = peer.ToText();
  }
  if (text.empty() || text.size() > kMaxAddressText) {
    return EstablishFailed(VELRUN_TAG(10), code,
                           Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed));
  }
  try {
    text = ReplaceLoopbackPeer(text);
  } catch (const Common::Error&) {
    // No local address list: the loopback text stays.
  }
  out = Common::WidenBytes(text);
  return Common::Error();
}

std::unique_ptr<Connector> MakeAgentConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                                              std::shared_ptr<ComputerBrowser> browser,
                                              std::shared_ptr<ComputerIdentifier> computer,
                                              std::shared_ptr<std::mutex> identity_lock, const Common::WString& user,
                                              const Common::WString& password,
                                              const Connectivity::ConnectionInfo& info) {
  return std::make_unique<AgentConnector>(target_name, code, version, std::move(browser), std::move(computer),
                                          std::move(identity_lock), user, password, info);
}

}  // namespace Binding
