#include "binding/pipe_connector.h"

#include <mutex>
#include <utility>

#include "binding/base_connector.h"
#include "binding/local_endpoints.h"
#include "binding/service_errors.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "connectivity/current_token.h"
#include "connectivity/local_pipe.h"
#include "connectivity/stream_socket_connection.h"
#include "connectivity/token_elevation.h"
#include "network/channel.h"
#include "network/session.h"
#include "network/session_impl.h"
#include "windows/version.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/pipe_connector.cpp");

Common::Error SystemLogon(const Common::WString& user, const Common::WString& password, bool elevated,
                          std::unique_ptr<Connectivity::SecurityToken>& out) {
  if (elevated) return Connectivity::LogonElevatedToken(Common::WString(), user, password, out);
  return Connectivity::LogonUserToken(Common::WString(), user, password, out);
}

PipeLogon& Logon() {
  static PipeLogon logon = SystemLogon;
  return logon;
}

Common::Error ChannelFailed(Common::LineTag tag, uint32_t code) {
  return MakeServiceError(tag, kErrorChannelFailed,
                          Common::MessageCatalogue::Wide(Common::Msg::BindingChannelFailed), code);
}

class PipeConnector : public BaseConnector {
 public:
  PipeConnector(Common::WString target_name, uint32_t code, uint32_t version, Connectivity::ConnectionInfo info,
                bool elevate, std::string pipe_name, Common::WString user, Common::WString password)
      : BaseConnector(std::move(target_name), code, version, std::move(info), std::move(user), std::move(password)),
        elevate_(elevate),
        pipe_name_(std::move(pipe_name)) {}

  ~PipeConnector() override {
    std::lock_guard<std::mutex> hold(link_lock_);
    keeper_.reset();
    link_.reset();
  }

  void GetInfo(ConnectorInfo& info) override {
    info = ConnectorInfo{1, u"localhost", target_name_, version_};
    try {
      const std::vector<std::string>& addresses = GetLocalAddresses();
      if (!addresses.empty()) info.HostName = Common::WidenBytes(addresses.front());
    } catch (const Common::Error& error) {
      Common::TraceError(1, error);
    }
  }

  // New credentials take a new link and a new logon: neither the old link nor the old user's token
  // may carry a later connection.
  void SetCredentials(const Common::WString& user, const Common::WString& password) override {
    if (!StoreCredentials(user, password)) return;
    {
      std::lock_guard<std::mutex> hold(link_lock_);
      keeper_.reset();
      link_.reset();
    }
    std::lock_guard<std::mutex> hold(token_lock_);
    token_.reset();
  }

 protected:
  void DoConnect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
                 CredentialsProvider* provider, ConnectContext*) override {
    for (;;) {
      error = OpenConnection(connection);
      if (!AskAgain(error, provider)) return;
    }
  }

 private:
  // A failed logon or a refused access, with a provider that gives new credentials: try again.
  bool AskAgain(const Common::Error& error, CredentialsProvider* provider) {
    if (!error || provider == nullptr || !error.HasCode(kErrorLogonFailure)) return false;
    Common::WString user, password;
    GetCredentials(user, password);
    const bool given = provider->AskCredentials(u"localhost", user, password);
    if (given) SetCredentials(user, password);
    WipeSecret(password);
    return given;
  }

  Common::Error OpenConnection(std::unique_ptr<Connectivity::Connection>& connection) {
    std::shared_ptr<Network::Session> link;
    if (Common::Error error = GetLink(link)) return error;
    std::unique_ptr<Network::ChannelProxy> channel = link->OpenChannel(nullptr, 0, false);
    if (channel == nullptr) return ChannelFailed(VELRUN_TAG(1), code_);
    return Connectivity::CreateStreamSocketConnection(std::move(channel), info_, connection);
  }

  Common::Error GetLink(std::shared_ptr<Network::Session>& out) {
    std::lock_guard<std::mutex> hold(link_lock_);
    // A link whose service went away is made again rather than failing every later connect.
    if (link_ != nullptr && !static_cast<Network::SessionImpl*>(link_.get())->IsClosed()) {
      out = link_;
      return Common::Error();
    }
    keeper_.reset();
    link_.reset();
    std::unique_ptr<Network::StreamSocket> stream;
    if (Common::Error error = OpenPipe(stream)) return error;
    std::shared_ptr<Network::Session> link;
    try {
      link = Network::CreateSession(std::move(stream), nullptr, nullptr, 0,
                                    std::make_unique<Network::DefaultBufferAllocator>());
    } catch (const Common::Error& error) {
      return error;
    }
    std::unique_ptr<Network::ChannelProxy> first = link->OpenChannel(nullptr, 0, false);
    if (first == nullptr) {
      link->Close();
      return ChannelFailed(VELRUN_TAG(2), code_);
    }
    std::unique_ptr<Connectivity::Connection> keeper;
    if (Common::Error error = Connectivity::CreateStreamSocketConnection(std::move(first), info_, keeper)) {
      link->Close();
      return error;
    }
    keeper_ = std::move(keeper);
    link_ = link;
    out = std::move(link);
    return Common::Error();
  }

  Common::Error OpenPipe(std::unique_ptr<Network::StreamSocket>& stream) {
    std::unique_ptr<Connectivity::SecurityToken> token;
    if (Common::Error error = ObtainToken(token)) {
      return MakeServiceError(VELRUN_TAG(3), kErrorEstablishFailed,
                              Common::MessageCatalogue::Wide(Common::Msg::BindingEstablishFailed), code_)
          .SetCause(error);
    }
    std::string name = pipe_name_;
    if (name.empty()) {
      std::optional<std::string> derived = GetLocalPipeName(code_);
      if (!derived) return Common::Error::Create(VELRUN_TAG(4), kErrorNoEndpoint);
      name = *derived;
    }
    if (Common::Error error = Connectivity::ConnectLocalPipeWithToken(name, std::move(token), stream)) {
      return MakeServiceError(VELRUN_TAG(5), kErrorEstablishFailed, GetLocalConnectionErrorText(code_).c_str(), code_)
          .SetCause(error);
    }
    return Common::Error();
  }

  Common::Error ObtainToken(std::unique_ptr<Connectivity::SecurityToken>& token) {
    // Systems before elevation: the thread's own token, whatever is stored.
    if ((Windows::GetVersion() & 0xFF) <= 5) return Connectivity::GetCurrentTokenOrError(token);
    if (elevate_ && !TokenOf(true, token)) return Common::Error();
    return TokenOf(false, token);
  }

  Common::Error TokenOf(bool elevated, std::unique_ptr<Connectivity::SecurityToken>& token) {
    if (HasNoCredentials()) {
      if (elevated) {
        if (Common::Error error = Connectivity::EnsureElevated()) {
          Common::TraceError(1, Common::Error::Create(VELRUN_TAG(6), kErrorElevatedLogon).SetCause(error));
          return error;
        }
      }
      return Connectivity::GetCurrentTokenOrError(token);
    }
    std::lock_guard<std::mutex> hold(token_lock_);
    if (token_ == nullptr) {
      Common::WString user, password;
      GetCredentials(user, password);
      std::unique_ptr<Connectivity::SecurityToken> made;
      Common::Error error = Logon()(user, password, elevated, made);
      WipeSecret(password);
      if (!error && made == nullptr) error = Common::Error::Create(VELRUN_TAG(7), Connectivity::kErrorNoToken);
      if (error) {
        Common::Error failed =
            Common::Error::Create(elevated ? VELRUN_TAG(8) : VELRUN_TAG(9), elevated ? kErrorElevatedLogon : kErrorLogon)
                .SetCause(error);
        Common::TraceError(1, failed);
        return failed;
      }
      token_ = std::move(made);
    }
    token = token_->Clone();
    return Common::Error();
  }

  const bool elevate_;
  const std::string pipe_name_;
  std::mutex token_lock_;
  std::unique_ptr<Connectivity::SecurityToken> token_;
  std::mutex link_lock_;
  std::shared_ptr<Network::Session> link_;
  std::unique_ptr<Connectivity::Connection> keeper_;
};

}  // namespace

std::unique_ptr<Connector> MakePipeConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                                             const Connectivity::ConnectionInfo& info, bool elevate) {
  return std::make_unique<PipeConnector>(target_name, code, version, info, elevate, std::string(), Common::WString(),
                                         Common::WString());
}

std::unique_ptr<Connector> MakePipeConnector(const Common::WString& target_name, uint32_t code, uint32_t version,
                                             const Connectivity::ConnectionInfo& info, bool elevate,
                                             const Common::WString& user, const Common::WString& password) {
  return std::make_unique<PipeConnector>(target_name, code, version, info, elevate, std::string(), user, password);
}

std::unique_ptr<Connector> MakeProcessPipeConnector(const std::string& pipe_name, uint32_t version,
                                                    const Connectivity::ConnectionInfo& info, bool elevate) {
  return std::make_unique<PipeConnector>(Common::WString(), 43, version, info, elevate, pipe_name, Common::WString(),
                                         Common::WString());
}

PipeLogonOverride::PipeLogonOverride(PipeLogon logon) : previous_(std::move(Logon())) {
  Logon() = std::move(logon);
}

PipeLogonOverride::~PipeLogonOverride() { Logon() = std::move(previous_); }

}  // namespace Binding
