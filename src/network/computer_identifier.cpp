#include "network/computer_identifier.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "common/line_tag.h"
#include "common/md5.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "network/agent_messages.h"
#include "network/channel.h"
#include "network/computer_credentials.h"
#include "network/interfaces.h"
#include "network/interruptible_socket.h"
#include "network/network_error.h"
#include "network/opening.h"
#include "network/pipe_listener.h"
#include "network/pipe_socket.h"
#include "network/tcp_socket.h"
#include "network/wire.h"
#include "windows/token.h"

namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/computer_identifier.cpp");
constexpr int32_t kTraceDebug = 1;

Common::Error Failure(Common::LineTag tag, uint32_t code, Common::Msg::Id text) {
  return Common::Error::CreateWithText(tag, code, Common::MessageCatalogue::Wide(text));
}

void AppendUtf16Le(Common::Md5& md5, const Common::WString& text) {
  for (Common::WChar c : text) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    md5.Update(bytes, 2);
  }
}

// The digest's bytes, each as printf's "%#x" writes it: "0" for zero, else "0x" and lower-case
// digits without leading zeros.
Common::WString DigestKey(Common::Md5& md5) {
  static const char kDigits[] = "0123456789abcdef";
  uint8_t digest[Common::Md5::kDigestSize];
  md5.Final(digest);
  Common::WString key;
  for (uint8_t byte : digest) {
    if (byte == 0) {
      key += u'0';
      continue;
    }
    key += u"0x";
    if (byte >= 16) key += static_cast<Common::WChar>(kDigits[byte >> 4]);
    key += static_cast<Common::WChar>(kDigits[byte & 15]);
  }
  return key;
}

// A session is shared only by connections with the same credentials to the same address and port.
Common::WString SessionGroupKey(const Common::WString& credentials, const Network::SocketAddress& target) {
  return credentials + u"@" + Common::WidenBytes(target.ToText() + ":" + std::to_string(target.GetPort()));
}

uint32_t HighestBit(uint32_t flags) { return flags == 0 ? 0 : 1u << (31 - __builtin_clz(flags)); }

}  // namespace

Common::RecursiveMutex& NetworkLock() {
  static Common::RecursiveMutex lock;
  return lock;
}

Common::Error MakeCredentialKey(const Common::WString& user, const Common::WString& password, Common::WString& key) {
  if (user.empty() && password.empty()) {
    Common::WChar sid[256] = {};
    if (!Windows::GetUserSidText(sid, nullptr))
      return Network::ErrnoError(VELRUN_TAG(1), errno == 0 ? EACCES : errno);
    const Common::WString text(sid);
    if (text.empty()) return Common::Error::Create(VELRUN_TAG(2), Network::kErrorNetwork);
    // The key of the current user, made again only when the user changed (another thread
    // identity, another effective user).
    static std::mutex last_lock;
    static Common::WString last_sid, last_key;
    std::lock_guard<std::mutex> hold(last_lock);
    if (text != last_sid) {
      Common::Md5 md5;
      AppendUtf16Le(md5, text);
      last_key = DigestKey(md5);
      last_sid = text;
    }
    key = last_key;
    return Common::Error();
  }
  Common::Md5 md5;
  AppendUtf16Le(md5, user);
  if (!user.empty()) {
    const uint8_t separator = 0x0D;
    md5.Update(&separator, 1);
  }
  AppendUtf16Le(md5, password);
  key = DigestKey(md5);
  return Common::Error();
}

ComputerIdentifierPrivateData::SessionGroupElement::~SessionGroupElement() {
  std::shared_ptr<Network::Session> session;
  {
    std::lock_guard<std::mutex> hold(mutex);
    session = current;
  }
  // Waits for an OnEmpty running on the session's reader, which takes `mutex`.
  if (session != nullptr) session->RemoveOnEmptyCallback(this);
}

void ComputerIdentifierPrivateData::SessionGroupElement::SetSession(std::shared_ptr<Network::Session> session) {
  if (current != nullptr) current->RemoveOnEmptyCallback(this);
  parked.reset();
  current = std::move(session);
  if (current != nullptr) current->AddOnEmptyCallback(this);
}

void ComputerIdentifierPrivateData::SessionGroupElement::OnEmpty() {
  std::lock_guard<std::mutex> hold(mutex);
  if (current == nullptr) return;
  current->RemoveOnEmptyCallback(this);
  // Released by the next SetSession or the element's end, never inside the session's callback.
  parked = std::move(current);
}

ComputerIdentifierPrivateData::ComputerIdentifierPrivateData() {}

ComputerIdentifierPrivateData::~ComputerIdentifierPrivateData() {
  std::map<Common::WString, std::map<uint16_t, std::shared_ptr<SessionGroupElement>>> groups;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    groups.swap(session_groups);
  }
}

void ComputerIdentifierPrivateData::Release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Common::Error ComputerIdentifierPrivateData::GetSessionGroup(uint16_t group, const Network::SocketAddress& target,
                                                            std::shared_ptr<SessionGroupElement>& element) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  Common::WString key;
  if (Common::Error error = MakeCredentialKey(user_name, password, key)) return error;
  std::shared_ptr<SessionGroupElement>& slot = session_groups[SessionGroupKey(key, target)][group];
  if (slot == nullptr) slot = std::make_shared<SessionGroupElement>();
  element = slot;
  return Common::Error();
}

Common::Error ComputerIdentifierPrivateData::Connect(uint32_t mode, const ComponentRange* triples, uint32_t count,
                                                     Network::ClientAuthProvider* provider,
                                                     std::unique_ptr<Network::StreamSocket>& stream,
                                                     uint16_t& negotiated_version,
                                                     Network::CheckCertificateCallback* extra_check,
                                                     const Network::SocketAddress& target) {
  ConnectionRequest request;
  if (count == 0 || triples == nullptr)
    return Failure(VELRUN_TAG(10), kErrorPreparation, Common::Msg::NetworkProtocolNotSpecified);
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    if (addresses.empty()) return Failure(VELRUN_TAG(11), kErrorPreparation, Common::Msg::NetworkAddressNotSpecified);
    for (uint32_t i = 0; i < count; ++i) {
      const ComponentRange& wanted = triples[i];
      auto found = components.find(wanted.id);
      if (found == components.end())
        return Failure(VELRUN_TAG(12), kErrorPreparation, Common::Msg::NetworkServiceUnavailable);
      const ComponentEntry& entry = found->second;
      request.process_groups.push_back(entry.process_group);
      const uint16_t version = std::min(entry.max_version, wanted.max_version);
      if (version < std::max(wanted.min_version, entry.min_version))
        return Failure(VELRUN_TAG(13), kErrorPreparation, Common::Msg::NetworkVersionUnsupported);
      request.components.push_back({wanted.id, version});
      request.negotiated_version = version;
      if ((wanted.id & 0x8000) == 0) request.has_public_component = true;
    }
    ComputerBrowserConfig config;
    config.LoadSettings();
    request.logon_target = Common::WidenBytes(service_class) + u"/" + host_name;
    request.pipe_name = config.pipe_service_class;
    request.pipe_allowed = !request.pipe_name.empty();
    // The client's policy is read afresh for every attempt; the server half keeps what servers announced.
    encryption.client = config.encryption.client;
    encryption.cipher_preference = config.encryption.cipher_preference;
    encryption.AllowUnverifiedServer = config.encryption.AllowUnverifiedServer;
    request.target = target.IsEmpty() ? addresses.front() : target;
    request.user_name = user_name;
    request.password = password;
    request.flags = peer_flags;
  }
  for (uint16_t group : request.process_groups) {
    if (group != 0) request.has_foreign_group = true;
  }
  negotiated_version = request.negotiated_version;
  if (mode == kConnectCheckOnly) return Common::Error();
  if (mode == kConnectLogonOnly) {
    std::unique_ptr<Network::StreamSocket> unused;
    return ConnectOnce(mode, request, provider, unused, extra_check);
  }
  if (count > 1) return Failure(VELRUN_TAG(14), kErrorPreparation, Common::Msg::NetworkMultipleProtocols);
  bool shared;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    shared = sessions_allowed && !request.has_foreign_group;
  }
  if (!shared) {
    std::unique_ptr<Network::StreamSocket> fresh;
    Common::Error error = ConnectOnce(mode, request, provider, fresh, extra_check);
    if (!error) stream = std::move(fresh);
    return error;
  }

  const uint16_t group = request.process_groups.front();
  std::shared_ptr<SessionGroupElement> element;
  if (Common::Error error = GetSessionGroup(group, request.target, element)) return error;
  std::vector<uint8_t> open_data;
  for (const ConnectionRequest::Component& component : request.components) {
    uint8_t pair[4];
    Network::StoreLE16(pair, component.id);
    Network::StoreLE16(pair + 2, component.version);
    open_data.insert(open_data.end(), pair, pair + 4);
  }
  std::unique_ptr<Network::StreamSocket> result;
  int attempts = 2;
  for (int attempt = 0; attempt < attempts && result == nullptr; ++attempt) {
    std::shared_ptr<Network::Session> session;
    {
      std::unique_lock<std::mutex> hold(element->mutex);
      if (element->current == nullptr) {
        attempts = 1;
        const Common::WString old_user = request.user_name;
        const Common::WString old_password = request.password;
        std::unique_ptr<Network::StreamSocket> fresh;
        if (Common::Error error = ConnectOnce(mode, request, provider, fresh, extra_check)) return error;
        std::unique_lock<std::mutex> second;
        if (request.user_name != old_user || request.password != old_password) {
          std::shared_ptr<SessionGroupElement> renewed;
          if (Common::Error error = GetSessionGroup(group, request.target, renewed)) return error;
          if (renewed != element) second = std::unique_lock<std::mutex>(renewed->mutex);
          element = renewed;
        }
        if (element->current == nullptr) {
          std::shared_ptr<Network::Session::StatusCallback> status;
          uint32_t parameter;
          {
            Common::RecursiveMutex::ScopedLock lock(&NetworkLock());
            status = session_status_callback;
            parameter = session_status_parameter;
          }
          if (parameter == 0) status.reset();
          try {
            element->SetSession(Network::CreateSession(std::move(fresh), nullptr, status, parameter,
                                                       std::make_unique<Network::DefaultBufferAllocator>()));
          } catch (const Common::Error& error) {
            return error;
          }
        }
      }
      session = element->current;
    }
    if (session != nullptr)
      result = session->OpenChannel(open_data.data(), static_cast<uint32_t>(open_data.size()), false);
  }
  if (result == nullptr) return Failure(VELRUN_TAG(15), kErrorChannelFailed, Common::Msg::NetworkChannelFailed);
  stream = std::move(result);
  return Common::Error();
}

Common::Error ComputerIdentifierPrivateData::ConnectOnce(uint32_t mode, ConnectionRequest& request,
                                                         Network::ClientAuthProvider* provider,
                                                         std::unique_ptr<Network::StreamSocket>& stream,
                                                         Network::CheckCertificateCallback* extra_check) {
  std::vector<uint8_t> component_bytes;
  for (const ConnectionRequest::Component& component : request.components) {
    uint8_t pair[4];
    Network::StoreLE16(pair, component.id);
    Network::StoreLE16(pair + 2, component.version);
    component_bytes.insert(component_bytes.end(), pair, pair + 4);
  }
  const uint8_t purpose = mode == kConnectLogonOnly ? 1 : 0;
  // Each read of the connect, the negotiation and the logon waits at most the open wait.
  Network::OpeningScope opening("the agent's connect");
  for (;;) {
    const uint16_t component = request.components.size() == 1 ? request.components.front().id : 0xFFFF;
    bool certificate_logon;
    bool password_only;
    bool allow_unverified;
    Common::WString host;
    {
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      certificate_logon = request.has_public_component && (peer_flags & kPeerEncryptionOptions) != 0 &&
                          request.components.size() == 1 && component_certificates.count(component) != 0;
      password_only = password_logon_only;
      allow_unverified = encryption.AllowUnverifiedServer;
      host = host_name;
    }
    if (provider != nullptr) request.flags &= provider->GetSupportedMethods();
    if (certificate_logon) {
      request.flags = Network::kAuthNone;
    } else if (password_only) {
      request.flags = 0;
    } else if (!(request.pipe_allowed && request.user_name.empty() && request.target.IsLoopback())) {
      request.flags &= ~static_cast<uint32_t>(kPeerLocalPipe);
    }

    // Open the stream: the local pipe for this machine when the peer takes it, else TCP.
    std::unique_ptr<Network::StreamSocket> opened;
    bool via_pipe = false;
    if ((request.flags & kPeerLocalPipe) != 0 && request.target.IsLoopback()) {
      try {
        opened = std::make_unique<Network::PipeSocket>(Network::ConnectPipe(request.pipe_name, Network::kPipeHello));
      } catch (const Common::Error& error) {
        return error;
      }
      request.flags = kPeerLocalPipe;
      via_pipe = true;
    } else {
      Network::OpeningScope connecting("the TCP connect to the agent");
      Network::TCPSocket tcp(request.target, 0);
      tcp.SetKeepAlive();
      Network::SocketDescriptorPtr descriptor;
      tcp.Detach(nullptr, &descriptor);
      if (descriptor == nullptr || !descriptor->IsValid())
        return Failure(VELRUN_TAG(20), Network::kErrorNetwork, Common::Msg::NetworkCannotConnect);
      opened = std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket());
    }
    Network::Connection connection(std::move(opened));
    if (!connection.SetNoDelay(true))
      return Failure(VELRUN_TAG(21), Network::kErrorNetwork, Common::Msg::NetworkInternalSocketError);

    Network::SSLClient* tls = nullptr;
    {
      Network::OpeningScope negotiating("the agent's encryption negotiation");
      if (Common::Error error =
              NegotiateEncryption(component, certificate_logon, extra_check, connection, tls, host))
        return error;
    }
    Network::OpeningScope logging_on("the agent's logon");
    bool logon_only;
    {
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      logon_only = tls_for_logon_only;
    }
    if (logon_only && request.pipe_allowed) {
      request.pipe_allowed = false;
      continue;
    }

    if (!request.has_public_component || provider == nullptr) {
      std::vector<uint8_t> reply;
      uint8_t code = kLogonFailed;
      std::vector<uint8_t> data;
      if (!SendAgentMessage(connection, kLogonRequest, LogonRequestBody(purpose, component_bytes, 0, nullptr, 0)) ||
          !ReceiveAgentMessage(connection, kLogonRequest, reply) ||
          !ParseLogonReply(reply.data(), reply.size(), code, data) ||
          (code != kLogonSucceeded && code != kLogonRestartTls))
        return Failure(VELRUN_TAG(22), kErrorLogonRefused, Common::Msg::NetworkAuthenticationFailed);
    } else {
      uint32_t flags = request.flags;
      if (request.has_foreign_group &&
          (!request.user_name.empty() || !request.password.empty() || !IsLocalAddress(request.target)))
        flags &= ~static_cast<uint32_t>(Network::kAuthNtlmOffered | Network::kAuthNegotiateOffered);
      uint16_t method = static_cast<uint16_t>(HighestBit(flags));
      {
        Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
        request.user_name = user_name;
        request.password = password;
      }
      std::unique_ptr<Network::ClientAuthHandler> handler =
          provider->CreateHandler(method, request.logon_target, request.user_name, request.password);
      std::vector<uint8_t> token;
      uint32_t token_length = 0;
      uint32_t status = Network::kStepFailed;
      auto first_step = [&]() {
        token.assign(handler->GetMaxTokenSize(), 0);
        token_length = static_cast<uint32_t>(token.size());
        status = handler->Step(nullptr, 0, token.data(), &token_length);
      };
      if (handler != nullptr) first_step();
      if (handler != nullptr && status == Network::kStepFailed && method == Network::kAuthNegotiateOffered &&
          !request.user_name.empty() && !request.password.empty()) {
        handler = provider->CreateHandler(Network::kAuthLogon, request.logon_target, request.user_name,
                                          request.password);
        method = Network::kAuthLogon;
        if (handler != nullptr) first_step();
      }
      uint8_t result_code = kLogonFailed;
      bool not_started = false;
      if (handler != nullptr && status != Network::kStepFailed) {
        // A user name and password in the clear go only over the local pipe or TLS that verified the
        // server, unless unverified servers are allowed.
        if (method == Network::kAuthLogon && !via_pipe && tls == nullptr && !allow_unverified) {
          Common::Error refusal = Failure(VELRUN_TAG(23), kErrorLogonRefused, Common::Msg::NetworkAuthenticationFailed);
          refusal.SetCause(
              Failure(VELRUN_TAG(24), Network::kErrorSslConnect, Common::Msg::NetworkClearTokenRefused));
          return refusal;
        }
        Common::Error restart_error;
        // A continuation carries a token the last reply's step made; a server that refuses it
        // (code 2 keeps the result code) or asks again after the last step is not sent it twice.
        bool fresh_token = false;
        auto handle_reply = [&](uint16_t type) {
          std::vector<uint8_t> reply;
          uint8_t code = 0;
          std::vector<uint8_t> data;
          if (!ReceiveAgentMessage(connection, type, reply) || !ParseLogonReply(reply.data(), reply.size(), code, data))
            return false;
          if (code == kLogonSucceeded || code == kLogonContinueNeeded || code == kLogonRestartTls) {
            result_code = code;
            if (code == kLogonRestartTls && mode != kConnectLogonOnly && tls != nullptr) {
              try {
                tls->Restart();
              } catch (const Common::Error& error) {
                restart_error = error;
                return false;
              }
            }
            if (status == Network::kStepContinue) {
              token_length = static_cast<uint32_t>(token.size());
              status = handler->Step(data.data(), static_cast<uint32_t>(data.size()), token.data(), &token_length);
              fresh_token = true;
            }
          } else if (code == kLogonServiceNotStarted) {
            Common::TraceMessage(kTraceDebug, 3, 0,
                                 Common::MessageCatalogue::Wide(Common::Msg::NetworkProtocolUnavailable));
            not_started = true;
          }
          return true;
        };
        if (!SendAgentMessage(connection, kLogonRequest,
                              LogonRequestBody(purpose, component_bytes, method, token.data(), token_length)) ||
            !handle_reply(kLogonRequest)) {
          if (restart_error) return restart_error;
          return Failure(VELRUN_TAG(25), kErrorServerRefused, Common::Msg::NetworkServerRefused);
        }
        while (status != Network::kStepFailed && result_code == kLogonContinueNeeded && fresh_token) {
          fresh_token = false;
          if (!SendAgentMessage(connection, kLogonContinue, LogonContinueBody(token.data(), token_length)) ||
              !handle_reply(kLogonContinue)) {
            if (restart_error) return restart_error;
            return Failure(VELRUN_TAG(26), kErrorServerRefused, Common::Msg::NetworkServerRefused);
          }
        }
      }
      const bool succeeded = handler != nullptr && status == Network::kStepFinished &&
                             (result_code == kLogonSucceeded || result_code == kLogonRestartTls);
      handler.reset();
      if (!succeeded) {
        if (not_started)
          return Failure(VELRUN_TAG(27), kErrorServiceNotStarted, Common::Msg::NetworkServiceNotStarted);
        Common::WString old_key;
        const bool had_key = MakeCredentialKey(request.user_name, request.password, old_key).IsEmpty();
        if (Common::Error error = AskForCredentials()) {
          Common::Error refused = Failure(VELRUN_TAG(28), kErrorLogonRefused, Common::Msg::NetworkAuthenticationFailed);
          refused.SetCause(error);
          return refused;
        }
        {
          Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
          Common::WString new_key;
          if (had_key && MakeCredentialKey(user_name, password, new_key).IsEmpty()) {
            old_key = SessionGroupKey(old_key, request.target);
            new_key = SessionGroupKey(new_key, request.target);
            auto old_groups = session_groups.find(old_key);
            if (old_groups != session_groups.end() && session_groups.find(new_key) == session_groups.end()) {
              std::map<uint16_t, std::shared_ptr<SessionGroupElement>> copies;
              for (const auto& entry : old_groups->second) copies[entry.first] = std::make_shared<SessionGroupElement>();
              session_groups[new_key] = std::move(copies);
            }
          }
          request.user_name = user_name;
          request.password = password;
        }
        continue;
      }
    }

    if (mode == kConnectKeep) {
      if (logon_only && tls != nullptr) {
        std::unique_ptr<Network::StreamSocket> tls_stream = connection.TakeStream();
        std::vector<uint8_t> description;
        Network::SocketDescriptorPtr descriptor;
        tls_stream->Detach(&description, &descriptor);
        tls_stream.reset();
        if (descriptor == nullptr || !descriptor->IsValid())
          return Failure(VELRUN_TAG(29), Network::kErrorNetwork, Common::Msg::NetworkInternalSocketError);
        stream = std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket());
      } else {
        stream = connection.TakeStream();
      }
    }
    return Common::Error();
  }
}

Common::Error ComputerIdentifierPrivateData::AskForCredentials() {
  return AskComputerCredentials(this);
}

ComputerIdentifier::ComputerIdentifier(ComputerIdentifierPrivateData* data, const Network::SocketAddress& target)
    : data_(data), target_(target) {
  data_->AddRef();
}

ComputerIdentifier::~ComputerIdentifier() { data_->Release(); }

file_identifier* ComputerIdentifier::clone() const { return new (std::nothrow) ComputerIdentifier(data_, target_); }

Common::Error ComputerIdentifier::Connect(const ComponentRange& range, uint16_t& negotiated_version,
                                          Network::ClientAuthProvider* provider,
                                          std::unique_ptr<Network::StreamSocket>& stream,
                                          Network::CheckCertificateCallback* extra_check) {
  return data_->Connect(kConnectKeep, &range, 1, provider, stream, negotiated_version, extra_check, target_);
}

Common::WString ComputerIdentifier::GetUserName() const {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  return data_->user_name;
}

Common::WString ComputerIdentifier::GetPassword() const {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  return data_->password;
}

Common::WString ComputerIdentifier::GetName() const {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  return data_->reported_name;
}

void ComputerIdentifier::SetPasswordLogon(bool on) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  data_->password_logon_only = on;
}

bool ComputerIdentifier::GetFirstAddress(Network::SocketAddress& out) const {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  if (data_->addresses.empty()) {
    out = Network::SocketAddress();
    return false;
  }
  out = data_->addresses.front();
  return true;
}

void ComputerIdentifier::SetComponentCertificate(uint16_t component,
                                                 std::shared_ptr<Network::CertificateObject> certificate) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  data_->component_certificates[component] = std::move(certificate);
}

bool ComputerIdentifier::SupportsComponent(uint16_t component, uint16_t min_version, uint16_t max_version,
                                           uint16_t& negotiated_version) {
  const ComponentRange range{component, min_version, max_version};
  std::unique_ptr<Network::StreamSocket> unused;
  return data_->Connect(kConnectCheckOnly, &range, 1, nullptr, unused, negotiated_version, nullptr).IsEmpty();
}
