// The road through the test host's agent over TCP, as a script on another computer takes it: the
// host runs its agent on the session port, and the client reaches "127.0.0.1" through a service
// browser with the force-TCP switch set, logs on and opens the family's channel of the agent's
// session. The logon is the plain one (user name and password, which the client's registry of its
// own allows without TLS): GSSAPI's NTLM leaks what LeakSanitizer reports, and the Python tests and
// the network tests run that logon.
#ifndef VELRUN_TESTS_SUPPORT_AGENT_ROAD_H_
#define VELRUN_TESTS_SUPPORT_AGENT_ROAD_H_

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/service_browser.h"
#include "network/browser_config.h"
#include "network/computer_browser.h"
#include "support/env_scope.h"
#include "windows/registry.h"

namespace velrun_test {

class AgentRoad {
 public:
  static constexpr char16_t kUser[] = u"TESTDOM\\alice";
  static constexpr char16_t kPassword[] = u"secret";

  // Writes the agent's answers and the client's registry into `folder`.
  explicit AgentRoad(const std::string& folder) : settings_(folder + "/agent"), registry_(folder + "/client-registry") {
    // No GSSAPI method offered; both Dml families at version 2.
    std::ofstream(settings_) << "components 35:1:2 46:2:2\nflags 0\n";
    // The client's encryption policy: none (the agent offers no TLS), the password sent all the same.
    EnvScope registry("VELRUN_REGISTRY_DIR", registry_);
    const Windows::Registry machine(Windows::HkeyLocalMachine(), 1);
    machine.WriteDword(kEncryptionClientPolicyKey, u"ClientEncryption", 0);
    machine.WriteDword(kEncryptionClientPolicyKey, u"CertificateAuthentication", 0);
    machine.WriteDword(kEncryptionClientPolicyKey, u"AllowUnverifiedServer", 1);
  }

  // The host's options for its agent.
  std::vector<std::string> HostArguments() const { return {"--agent", settings_, "--port", "0"}; }

  // The client's switches in the process's environment (TCP forced, this road's registry) for as
  // long as it lives. Every remote call connects anew and reads them: set them before the first
  // client thread starts and keep them until the last one ends, since setting the environment while
  // another thread reads it can crash that thread.
  class Switches {
   public:
    explicit Switches(const std::string& registry)
        : force_("VELRUN_TEST_FORCE_TCP", "1"), registry_("VELRUN_REGISTRY_DIR", registry) {}

   private:
    EnvScope force_;
    EnvScope registry_;
  };
  std::unique_ptr<Switches> Switch() const { return std::make_unique<Switches>(registry_); }

  // An access point to family `code` (one the agent connector reaches, e.g. 35) through the agent
  // listening on `port`, logged on as kUser; null with `error` set on failure. Needs a live
  // Switch(). Connects one at a time.
  std::unique_ptr<Binding::AccessPoint> Connect(int port, uint32_t code, Common::Error& error) {
    static std::mutex connecting;
    const std::lock_guard<std::mutex> hold(connecting);
    Binding::ConnectionTarget target;
    target.ComputerName = "127.0.0.1";
    target.Port = static_cast<uint32_t>(port);
    target.UserName = kUser;
    target.Password = kPassword;
    Binding::ServiceBrowserImpl browser(computers_, target);
    std::unique_ptr<Binding::AccessPoint> access_point;
    error = browser.Connect(code, nullptr, access_point);
    return access_point;
  }

 private:
  std::string settings_;
  std::string registry_;
  std::shared_ptr<ComputerBrowser> computers_ = std::make_shared<ComputerBrowser>([] {
    ComputerBrowserConfig config;
    config.client_udp_port = 0xFFFFFFFF;  // look-ups over TCP only
    return config;
  }());
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_AGENT_ROAD_H_
