// Test fixture: the test host with its --packet-port listener, its services' settings and record
// files (tests/host/service_components.h) and its one-shot settings of the next connection, and
// conversations to it over TCP or its pipe.
#ifndef VELRUN_TESTS_SUPPORT_SERVICE_HOST_H_
#define VELRUN_TESTS_SUPPORT_SERVICE_HOST_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/host_link.h"
#include "support/test_host.h"

namespace velrun_test {

class ServiceHost {
 public:
  explicit ServiceHost(const std::vector<std::string>& extra = {})
      : folder_(MakeFolder()), host_(Arguments(folder_, extra)), pipe_dir_(host_.PipeDir()) {}
  ~ServiceHost() {
    host_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  TestHost& Host() { return host_; }
  std::string SettingsPath() const { return folder_ + "/services"; }
  std::string RecordPath() const { return folder_ + "/record"; }

  // Replaces the services' settings; they take effect at the next call.
  void Settings(const std::string& text) { std::ofstream(SettingsPath(), std::ios::trunc) << text; }
  // Adds lines to the settings in one write, so that a call reading them meanwhile sees the old
  // lines or all of them.
  void AddSettings(const std::string& lines) {
    const int fd = ::open(SettingsPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd == -1) return;
    const ssize_t written = ::write(fd, lines.data(), lines.size());
    (void)written;
    ::close(fd);
  }
  // The "call ..." lines recorded so far, and forgetting them.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream file(RecordPath());
    for (std::string line; std::getline(file, line);)
      if (line.rfind("call ", 0) == 0) calls.push_back(line);
    return calls;
  }
  void ClearCalls() { std::ofstream(RecordPath(), std::ios::trunc); }
  // Settings of the connections: one-shot lines for the next one ("clientinfo 1 3", "clientinfo
  // none", "close-after N") and the standing "peer-version V" (docs/test_host.md).
  void NextConnection(const std::string& lines) { std::ofstream(folder_ + "/next", std::ios::trunc) << lines; }

  std::unique_ptr<Communication::Conversation> OverTcp(const Connectivity::ConnectionInfo& info = {}) {
    return OpenConversation(ConnectLoopback(host_.Port("packet")), info);
  }
  std::unique_ptr<Communication::Conversation> OverPipe(const Connectivity::ConnectionInfo& info = {}) {
    return OpenConversation(ConnectHostPipe(), info);
  }

 private:
  static std::string MakeFolder() {
    char folder[] = "/tmp/velrun-services-XXXXXX";
    return ::mkdtemp(folder) != nullptr ? folder : "/tmp";
  }
  static std::vector<std::string> Arguments(const std::string& folder, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"--packet-port", "0", "--service", folder + "/services", "--record",
                                       folder + "/record", "--settings", folder + "/next"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  std::string folder_;
  TestHost host_;
  HostPipeDir pipe_dir_;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_SERVICE_HOST_H_
