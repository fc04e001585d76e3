#include "agent_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/error.h"
#include "common/text.h"
#include "network/auth_handler.h"
#include "network/connection.h"
#include "network/interruptible_socket.h"
#include "network/opening.h"
#include "network/socket_descriptor.h"
#include "network/ssl/ssl_socket.h"
#include "network/wire.h"

namespace velrun_test_host {

namespace {

// What the agent answers; each setting as its line in the settings file gives it.
struct Settings {
  uint32_t flags = 0x7F;
  std::vector<uint16_t> table;  // id, min, max triples; a lone 0xFFFF separates process groups
  std::string name = "velrun-test-host";
  uint32_t word = 1;
  uint16_t version = 1;
  int options = -1;        // the type-4 reply; -1: the connection ends without a reply
  int requires_tls = 0;    // the type-2 reply
  int can_start = 1;
  bool ssl_reply = true;   // false: the type-2 query gets a malformed reply and no TLS follows
  bool anonymous = false;  // anonymous TLS even with a certificate
  std::string certificate;  // a certificate URI presented in place of --tls's
  bool tls10 = false;       // the TLS server speaks TLS 1.0 alone
  bool tls_close = false;   // the server closes the connection during the TLS handshake
  std::vector<int> logon;  // reply codes of the logons without a handler, by logon number (the last repeats)
};

Settings ReadSettings(const std::string& path) {
  Settings settings;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    auto number = [&words]() {
      std::string text;
      words >> text;
      return std::strtol(text.c_str(), nullptr, 0);
    };
    if (key == "flags") settings.flags = static_cast<uint32_t>(number());
    if (key == "name") words >> settings.name;
    if (key == "word") settings.word = static_cast<uint32_t>(number());
    if (key == "version") settings.version = static_cast<uint16_t>(number());
    if (key == "options") settings.options = static_cast<int>(number());
    if (key == "anonymous") settings.anonymous = number() != 0;
    if (key == "certificate") words >> settings.certificate;
    if (key == "tls") {
      std::string shape;
      words >> shape;
      settings.tls10 = shape == "1.0";
      settings.tls_close = shape == "close";
    }
    if (key == "ssl") {
      std::string first;
      words >> first;
      if (first == "none") {
        settings.ssl_reply = false;
      } else {
        settings.requires_tls = static_cast<int>(std::strtol(first.c_str(), nullptr, 0));
        settings.can_start = static_cast<int>(number());
      }
    }
    if (key == "components") {
      settings.table.clear();
      std::string entry;
      while (words >> entry) {
        std::istringstream parts(entry);
        std::string part;
        while (std::getline(parts, part, ':'))
          settings.table.push_back(static_cast<uint16_t>(std::strtol(part.c_str(), nullptr, 0)));
      }
    }
    if (key == "logon") {
      settings.logon.clear();
      std::string code;
      while (words >> code) settings.logon.push_back(static_cast<int>(std::strtol(code.c_str(), nullptr, 0)));
    }
  }
  if (settings.table.empty()) settings.table = {1, 1, 4};
  return settings;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof(part), "%02x", b);
    text += part;
  }
  return text;
}

bool Reply(Network::Connection& connection, uint16_t type, const std::vector<uint8_t>& body) {
  uint8_t head[8];
  Network::StoreLE32(head, static_cast<uint32_t>(4 + body.size()));
  Network::StoreLE16(head + 4, type);
  Network::StoreLE16(head + 6, static_cast<uint16_t>(body.size()));
  return connection.GetStream()->Send(head, 8, body.data(), static_cast<uint32_t>(body.size()), nullptr, 0);
}

std::vector<uint8_t> LogonReply(uint8_t code, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> body(3 + length);
  body[0] = code;
  Network::StoreLE16(&body[1], static_cast<uint16_t>(length));
  if (length != 0) std::copy(data, data + length, body.begin() + 3);
  return body;
}

}  // namespace

AgentServer::AgentServer(std::string settings_path, std::string record_path, const Network::SSLClientSettings* tls)
    : settings_path_(std::move(settings_path)), record_path_(std::move(record_path)), tls_(tls) {}

void AgentServer::Record(const std::string& line) { record_.Append(line); }

std::vector<uint8_t> AgentServer::DiscoveryAnswer(uint16_t filter) {
  const Settings settings = ReadSettings(settings_path_);
  std::vector<uint16_t> entries;
  bool served = filter == 0;
  for (size_t i = 0; i < settings.table.size();) {
    if (settings.table[i] == 0xFFFF) {
      entries.insert(entries.end(), {0xFFFF, 0, 0});
      ++i;
      continue;
    }
    if (i + 3 > settings.table.size()) break;
    if (settings.table[i] == filter) served = true;
    entries.insert(entries.end(), settings.table.begin() + static_cast<long>(i),
                   settings.table.begin() + static_cast<long>(i) + 3);
    i += 3;
  }
  if (!served) return {};
  const uint16_t head = settings.version == 1 ? 24 : 20;
  const Common::WString name = Common::FromUtf8(settings.name);
  std::vector<uint8_t> answer(head, 0);
  Network::StoreLE16(&answer[0], 0xE537);
  Network::StoreLE16(&answer[2], settings.version);
  Network::StoreLE16(&answer[4], tcp_port_.load());
  Network::StoreLE16(&answer[6], static_cast<uint16_t>(settings.flags));
  Network::StoreLE32(&answer[8], settings.word);
  Network::StoreLE16(&answer[12], head);
  Network::StoreLE16(&answer[14], static_cast<uint16_t>(name.size()));
  Network::StoreLE16(&answer[16], static_cast<uint16_t>(head + name.size() * 2));
  Network::StoreLE16(&answer[18], static_cast<uint16_t>(entries.size() / 3));
  if (settings.version == 1) {
    answer[20] = 2;
    answer[21] = 2;
    answer[22] = 61;
  }
  for (char16_t c : name) answer.insert(answer.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  for (uint16_t v : entries) answer.insert(answer.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return answer;
}

std::unique_ptr<Network::StreamSocket> AgentServer::Serve(std::unique_ptr<Network::StreamSocket> stream,
                                                          const Network::PeerIdentity* peer) {
  const Settings settings = ReadSettings(settings_path_);
  {
    // The logon codes count from the first connection after the record file was emptied or the
    // settings were written again: a connection of the test's previous step may still record its end.
    std::lock_guard<std::mutex> hold(record_mutex_);
    std::ifstream record(record_path_);
    struct stat written {};
    const int64_t written_ns = ::stat(settings_path_.c_str(), &written) == 0
                                   ? static_cast<int64_t>(written.st_mtim.tv_sec) * 1000000000 + written.st_mtim.tv_nsec
                                   : -1;
    if (record.peek() == std::ifstream::traits_type::eof() || written_ns != settings_written_) logons_ = 0;
    settings_written_ = written_ns;
  }
  // Each read up to the logon's end waits at most the open wait: a silent client is let go.
  Network::OpeningScope opening("the agent's negotiation and logon");
  Network::Connection connection(std::move(stream));
  Network::SSLClient* tls = nullptr;
  int client_encryption = -1;
  int server_encryption = -1;
  bool client_requires = false;
  std::unique_ptr<Network::ServerAuthHandler> handler;
  uint16_t method = 0;
  uint8_t purpose = 0;
  for (;;) {
    uint16_t type = 0;
    Network::MessageBuffer message;
    if (!Network::ReadMessage(&connection, &type, &message)) {
      Record("closed");
      return nullptr;
    }
    const std::vector<uint8_t>& body = message.body;
    Record("recv " + std::to_string(type) + " " + Hex(body));
    if (type == 4) {
      if (body.size() == 2) {
        const uint16_t word = Network::LoadLE16(body.data());
        client_encryption = (word & 2) != 0 ? 2 : (word & 1);
      }
      if (settings.options < 0) return nullptr;
      const uint16_t options = static_cast<uint16_t>(settings.options);
      server_encryption = (options & 2) != 0 ? 2 : (options & 1);
      Reply(connection, 4, {static_cast<uint8_t>(options), static_cast<uint8_t>(options >> 8)});
      continue;
    }
    if (type == 2) {
      client_requires = !body.empty() && body[0] != 0;
      if (!settings.ssl_reply) {
        // A reply of the wrong size: the client goes on without TLS.
        Reply(connection, 2, {0});
        continue;
      }
      Reply(connection, 2, {static_cast<uint8_t>(settings.requires_tls), static_cast<uint8_t>(settings.can_start)});
      if (settings.tls_close) {
        // The client's first handshake bytes are read, then the connection ends.
        uint8_t hello[64];
        connection.GetStream()->Receive(hello, sizeof hello, nullptr, 0, true);
        Record("tls closed");
        return nullptr;
      }
      Network::SSLClientSettings server;
      if (!settings.certificate.empty() && !settings.anonymous) {
        server.certificate_mode = Network::kCertificateModeVerify;
        server.certificate_name = Common::FromUtf8(settings.certificate);
      } else if (tls_ != nullptr && !settings.anonymous) {
        server = *tls_;
      } else {
        server.certificate_mode = Network::kCertificateModeNone;
        server.cipher_mode = Network::kCipherModeAnonymous;
        server.AllowUnverifiedServer = true;
      }
      if (settings.tls10) server.AllowUnverifiedServer = true;
      try {
        auto secured = std::make_unique<Network::SSLSocket>(
            server, connection.TakeStream(), Network::kSslRoleServer,
            settings.tls10 ? Network::kSslMethodTls10 : Network::kSslMethodCurrent);
        secured->Connect();
        tls = secured.get();
        connection.SetStream(std::move(secured));
        Record("tls");
      } catch (const Common::Error& error) {
        Record("tls failed " + Common::ToUtf8(Common::Error::ToText(error)));
        return nullptr;
      }
      continue;
    }
    if (type == 3) {
      const uint16_t filter = body.size() >= 8 ? Network::LoadLE16(&body[6]) : 0;
      const std::vector<uint8_t> answer = DiscoveryAnswer(filter);
      std::vector<uint8_t> reply = LogonReply(answer.empty() ? 0 : 1, answer.data(), static_cast<uint32_t>(answer.size()));
      Reply(connection, 3, reply);
      continue;
    }
    if (type != 0 && type != 1) return nullptr;
    const uint8_t* token = nullptr;
    uint32_t token_length = 0;
    if (type == 0) {
      if (body.size() < 7) return nullptr;
      purpose = body[0];
      const uint16_t component_bytes = Network::LoadLE16(&body[1]);
      method = Network::LoadLE16(&body[3]);
      token_length = Network::LoadLE16(&body[5]);
      if (body.size() != 7u + component_bytes + token_length) return nullptr;
      token = body.data() + 7 + component_bytes;
      Record("logon " + std::to_string(method) + " " + Hex(std::vector<uint8_t>(token, token + token_length)));
    } else {
      if (body.size() < 2 || body.size() != 2u + Network::LoadLE16(body.data())) return nullptr;
      token = body.data() + 2;
      token_length = Network::LoadLE16(body.data());
    }
    uint8_t code = 2;
    std::vector<uint8_t> output;
    const bool with_handler = method != Network::kAuthLogon && method != Network::kAuthNone;
    if (with_handler) {
      if (type == 0) handler = Network::GetServerAuthProvider().CreateHandler(method, peer);
      if (handler != nullptr) {
        output.assign(handler->GetMaxTokenSize(), 0);
        uint32_t length = static_cast<uint32_t>(output.size());
        const uint32_t status = handler->Step(token, token_length, output.data(), &length);
        output.resize(status == Network::kStepFailed ? 0 : length);
        code = status == Network::kStepFinished ? 0 : (status == Network::kStepContinue ? 1 : 2);
      }
    } else {
      const uint32_t number = logons_.fetch_add(1);
      code = settings.logon.empty() ? 0
                                    : static_cast<uint8_t>(settings.logon[std::min<size_t>(number, settings.logon.size() - 1)]);
    }
    Record("reply " + std::to_string(code));
    Reply(connection, type, LogonReply(code, output.data(), static_cast<uint32_t>(output.size())));
    // The plain logon (method 0 without a token) never restarts TLS.
    const bool plain = method == Network::kAuthLogon && type == 0 && token_length == 0;
    if (code == 3 && tls != nullptr && purpose != 1 && !plain) {
      try {
        tls->Restart();
        Record("tls restarted");
      } catch (const Common::Error& error) {
        Record("tls failed " + Common::ToUtf8(Common::Error::ToText(error)));
        return nullptr;
      }
    }
    if (code == 1) continue;
    if (code != 0 && code != 3) continue;
    // The client keeps TLS after the logon only as its negotiation decided.
    bool keep = false;
    if (tls != nullptr) {
      if (client_encryption >= 0)
        keep = server_encryption != 0 && (client_encryption == 2 || (client_encryption == 1 && settings.can_start != 0));
      else
        keep = settings.can_start != 0 || client_requires;
    }
    if (tls != nullptr && !keep) {
      std::unique_ptr<Network::StreamSocket> secured = connection.TakeStream();
      std::vector<uint8_t> description;
      Network::SocketDescriptorPtr descriptor;
      secured->Detach(&description, &descriptor);
      if (descriptor == nullptr || !descriptor->IsValid()) return nullptr;
      Record("tls dropped");
      return std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket());
    }
    Record("session");
    return connection.TakeStream();
  }
}

}  // namespace velrun_test_host
