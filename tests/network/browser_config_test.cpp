#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/browser_config.h"
#include "network/interfaces.h"
#include "support/temp_registry.h"
#include "windows/registry.h"
#include "windows/win32_types.h"

namespace {

struct TracedMessage {
  int32_t level;
  int32_t module;
  int32_t number;
  Common::WString text;
};

class MessageCapture : public Common::TraceLogic {
 public:
  MessageCapture() { Common::AddTraceLogic(this); }
  ~MessageCapture() override { Common::RemoveTraceLogic(this); }
  void TraceMessage(int32_t level, int32_t module, int32_t number, const Common::WChar* text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.push_back({level, module, number, text});
  }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t, const Common::Error&) override {}
  std::vector<TracedMessage> Messages() {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<TracedMessage> messages_;
};

const Common::WChar kAgentKey[] = u"SOFTWARE\\Velmora\\Agent";
const Common::WChar kAgentPolicyKey[] = u"SOFTWARE\\Policies\\Velmora\\Agent";

class BrowserConfigTest : public velrun_test::TempRegistry {
 protected:
  void SetDword(const Common::WChar* key, const Common::WChar* name, uint32_t value) {
    ASSERT_TRUE(registry_.WriteDword(key, name, value));
  }
  Windows::Registry registry_{Windows::HkeyLocalMachine(), 1};
};

TEST_F(BrowserConfigTest, NewRecordAndEmptyRegistryDefaults) {
  const ComputerBrowserConfig fresh;
  EXPECT_EQ(fresh.server_tcp_port, 0u);
  EXPECT_EQ(fresh.encryption.client.encryption, 1u);
  EXPECT_EQ(fresh.encryption.client.certificate_authentication, 1u);
  EXPECT_TRUE(fresh.encryption.server.trust_self_signed);
  EXPECT_TRUE(fresh.multicast_groups.empty());

  ComputerBrowserConfig config;
  config.Load(false);
  EXPECT_EQ(config.server_tcp_port, 9876u);
  EXPECT_EQ(config.server_udp_port, 0u);
  EXPECT_EQ(config.client_udp_port, 0u);
  EXPECT_TRUE(config.multicast_groups.empty());
  EXPECT_EQ(config.service_class, "VelmoraAgent");
  EXPECT_EQ(config.pipe_service_class, "VelmoraAgent");
  EXPECT_EQ(config.machine_name, Network::GetComputerName());
  EXPECT_EQ(config.encryption.client.encryption, 1u);
  EXPECT_EQ(config.encryption.client.certificate_authentication, 0u);
  EXPECT_FALSE(config.encryption.client.trust_self_signed);
  EXPECT_EQ(config.encryption.server.encryption, 1u);
  EXPECT_EQ(config.encryption.server.certificate_authentication, 1u);
  EXPECT_TRUE(config.encryption.server.trust_self_signed);
  EXPECT_EQ(config.encryption.cipher_preference, 0u);
  EXPECT_FALSE(config.encryption.AllowUnverifiedServer);
  EXPECT_EQ(config.system_bytes[0], 2);
  EXPECT_EQ(config.system_bytes[1], 2);
  EXPECT_EQ(config.system_bytes[2], 61);
  EXPECT_TRUE(config.use_certificate.empty());
}

TEST_F(BrowserConfigTest, MulticastGroups) {
  ComputerBrowserConfig config;
  config.Load(true);
  ASSERT_EQ(config.multicast_groups.size(), 2u);
  EXPECT_EQ(config.multicast_groups[0].address.ToText(), "239.255.219.45");
  EXPECT_EQ(config.multicast_groups[1].address.ToText(), "ff05::faa5:741e");
  EXPECT_EQ(config.multicast_groups[0].hop_limit, 32u);
}

TEST_F(BrowserConfigTest, Ports) {
  struct Case {
    const char* what;
    uint32_t server_tcp, server_udp, client_udp;  // 0x12345678: not written
    uint32_t want_tcp, want_server_udp, want_client_udp;
  };
  constexpr uint32_t kNone = 0x12345678;
  const Case cases[] = {
      {"tcp out of range", 70000, kNone, kNone, 9876, 0, 0},
      {"tcp taken", 4000, kNone, kNone, 4000, 0, 0},
      {"client equal to server ignored", kNone, 5000, 5000, 9876, 5000, 0},
      {"client -1 taken", kNone, 5000, 0xFFFFFFFF, 9876, 5000, 0xFFFFFFFF},
      {"client 0 taken", kNone, 5000, 0, 9876, 5000, 0},
      {"server -1 taken", kNone, 0xFFFFFFFF, 6000, 9876, 0xFFFFFFFF, 6000},
      {"udp out of range", kNone, 65536, 70000, 9876, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool not_found = false;
    registry_.DeleteKeyTree(kAgentKey, &not_found);
    if (c.server_tcp != kNone) SetDword(kAgentKey, u"ServerTCPPort", c.server_tcp);
    if (c.server_udp != kNone) SetDword(kAgentKey, u"ServerUDPPort", c.server_udp);
    if (c.client_udp != kNone) SetDword(kAgentKey, u"ClientUDPPort", c.client_udp);
    ComputerBrowserConfig config;
    config.Load(false);
    EXPECT_EQ(config.server_tcp_port, c.want_tcp);
    EXPECT_EQ(config.server_udp_port, c.want_server_udp);
    EXPECT_EQ(config.client_udp_port, c.want_client_udp);
  }
}

TEST_F(BrowserConfigTest, PolicyKeyWinsOverAgentKey) {
  SetDword(kAgentKey, u"ServerTCPPort", 1111);
  SetDword(kAgentPolicyKey, u"ServerTCPPort", 2222);
  ComputerBrowserConfig config;
  config.Load(false);
  EXPECT_EQ(config.server_tcp_port, 2222u);
}

// A port value that is no 32-bit number (a text, a value not 4 bytes long) is skipped with a warning
// naming it: the other key applies, else the default; never port 0.
TEST_F(BrowserConfigTest, MalformedPortsAreSkippedWithAWarning) {
  struct Bad {
    const char* what;
    Windows::DWORD type;
    std::vector<uint8_t> bytes;
  };
  const std::u16string text = u"42650";
  const Bad bad[] = {
      {"a text", Windows::REG_SZ, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                                       reinterpret_cast<const uint8_t*>(text.data() + text.size()))},
      {"two bytes", Windows::REG_DWORD, {0x1A, 0xA6}},
      {"four bytes of another type", Windows::REG_BINARY, {0x1A, 0xA6, 0, 0}},
      {"eight bytes", Windows::REG_QWORD, {0x1A, 0xA6, 0, 0, 0, 0, 0, 0}},
  };
  for (const Bad& b : bad) {
    for (const bool normal_key_too : {false, true}) {
      SCOPED_TRACE(std::string(b.what) + (normal_key_too ? ", a number under the normal key" : ""));
      bool not_found = false;
      registry_.DeleteKeyTree(kAgentKey, &not_found);
      registry_.DeleteKeyTree(kAgentPolicyKey, &not_found);
      for (const Common::WChar* name : {u"ServerTCPPort", u"ServerUDPPort"})
        ASSERT_TRUE(registry_.SetValue(kAgentPolicyKey, name, b.bytes.data(), static_cast<Windows::DWORD>(b.bytes.size()), b.type));
      if (normal_key_too) {
        SetDword(kAgentKey, u"ServerTCPPort", 4000);
        SetDword(kAgentKey, u"ServerUDPPort", 4001);
      }
      MessageCapture capture;
      ComputerBrowserConfig config;
      config.Load(false);
      EXPECT_EQ(config.server_tcp_port, normal_key_too ? 4000u : 9876u);
      EXPECT_EQ(config.server_udp_port, normal_key_too ? 4001u : 0u);
      int warnings = 0;
      for (const TracedMessage& m : capture.Messages()) {
        const std::string line = Common::ToUtf8(m.text);
        if (m.level == 3 && line.find("Velmora\\Agent") != std::string::npos &&
            (line.find("ServerTCPPort") != std::string::npos || line.find("ServerUDPPort") != std::string::npos))
          ++warnings;
      }
      EXPECT_EQ(warnings, 2);
    }
  }
}

// The settings are kept between loads, but a change to the registry, by this process or another,
// shows in the next load.
TEST_F(BrowserConfigTest, NextLoadFollowsEveryChange) {
  ComputerBrowserConfig config;
  config.LoadSettings();
  EXPECT_EQ(config.server_tcp_port, 9876u);
  EXPECT_EQ(config.encryption.client.encryption, 1u);
  SetDword(kAgentKey, u"ServerTCPPort", 4000);
  config.LoadSettings();
  EXPECT_EQ(config.server_tcp_port, 4000u);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool written = registry_.WriteDword(kAgentKey, u"ServerTCPPort", 4001) &&
                         registry_.WriteDword(kEncryptionClientPolicyKey, u"ClientEncryption", 2);
    _exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  config.LoadSettings();
  EXPECT_EQ(config.server_tcp_port, 4001u);
  EXPECT_EQ(config.encryption.client.encryption, 2u);

  bool not_found = false;
  ASSERT_TRUE(registry_.DeleteKeyTree(u"SOFTWARE\\Policies", &not_found));
  config.Load(false);
  EXPECT_EQ(config.encryption.client.encryption, 1u);
}

TEST_F(BrowserConfigTest, EncryptionPolicyValues) {
  SetDword(kEncryptionClientPolicyKey, u"ClientEncryption", 2);
  SetDword(kEncryptionClientPolicyKey, u"CertificateAuthentication", 1);
  SetDword(kEncryptionClientPolicyKey, u"TrustSelfSigned", 7);
  SetDword(kEncryptionClientPolicyKey, u"AllowUnverifiedServer", 1);
  SetDword(kEncryptionServerPolicyKey, u"ServerEncryption", 0);
  SetDword(kEncryptionServerPolicyKey, u"CertificateAuthentication", 2);
  SetDword(kEncryptionPolicyKey, u"EncryptionCipherPreference", 1);
  EncryptionSettings settings;
  ReadEncryptionSettings(settings);
  EXPECT_EQ(settings.client.encryption, 2u);
  EXPECT_EQ(settings.client.certificate_authentication, 1u);
  EXPECT_TRUE(settings.client.trust_self_signed);
  EXPECT_TRUE(settings.AllowUnverifiedServer);
  EXPECT_EQ(settings.server.encryption, 0u);
  EXPECT_EQ(settings.server.certificate_authentication, 2u);
  EXPECT_EQ(settings.cipher_preference, 1u);
}

TEST_F(BrowserConfigTest, OutOfRangeValuesKeepDefaultsAndWarn) {
  struct Case {
    const Common::WChar* key;
    const Common::WChar* name;
    uint32_t value;
    Common::Msg::Id warning;
  };
  const Case cases[] = {
      {kEncryptionClientPolicyKey, u"ClientEncryption", 3, Common::Msg::NetworkBadEncryptionConfig},
      {kEncryptionServerPolicyKey, u"ServerEncryption", 9, Common::Msg::NetworkBadEncryptionConfig},
      {kEncryptionClientPolicyKey, u"CertificateAuthentication", 3, Common::Msg::NetworkBadAgentAuthMode},
      {kEncryptionPolicyKey, u"EncryptionCipherPreference", 2, Common::Msg::NetworkBadCipherPreference},
  };
  for (const Case& c : cases) {
    bool not_found = false;
    registry_.DeleteKeyTree(u"SOFTWARE\\Policies\\Velmora\\Encryption", &not_found);
    SetDword(c.key, c.name, c.value);
    MessageCapture capture;
    EncryptionSettings settings;
    ReadEncryptionSettings(settings);
    EXPECT_EQ(settings.client.encryption, 1u);
    EXPECT_EQ(settings.server.encryption, 1u);
    EXPECT_EQ(settings.client.certificate_authentication, 0u);
    EXPECT_EQ(settings.cipher_preference, 0u);
    const std::vector<TracedMessage> messages = capture.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, 3);
    EXPECT_EQ(messages[0].module, 3);
    EXPECT_EQ(messages[0].number, 0x30002);
    EXPECT_EQ(messages[0].text, Common::CatalogueText(c.warning));
  }
}

TEST_F(BrowserConfigTest, TextValueAndNonPolicyKeyIgnoredSilently) {
  ASSERT_TRUE(registry_.WriteString(kEncryptionClientPolicyKey, u"ClientEncryption", u"2", Windows::REG_SZ));
  SetDword(u"Software\\Velmora\\Encryption\\Client", u"CertificateAuthentication", 2);
  SetDword(u"Software\\Velmora\\Encryption\\Client", u"ClientEncryption", 0);
  MessageCapture capture;
  EncryptionSettings settings;
  ReadEncryptionSettings(settings);
  EXPECT_EQ(settings.client.encryption, 1u);
  EXPECT_EQ(settings.client.certificate_authentication, 0u);
  EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(BrowserConfigTest, UseCertificate) {
  ASSERT_TRUE(registry_.WriteString(u"Software\\Velmora\\Encryption\\Server", u"UseCertificate",
                                    u"file:///tmp/server.pem", Windows::REG_SZ));
  ComputerBrowserConfig config;
  config.Load(false);
  EXPECT_EQ(config.use_certificate, u"file:///tmp/server.pem");
  Common::WString client = u"kept";
  ReadUseCertificate(client, false);
  EXPECT_EQ(client, u"kept");
}

}  // namespace
