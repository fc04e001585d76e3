// The test host: one process that serves the remote roads the tests run against (see
// docs/test_host.md). It opens the Dml database given by --core, starts one listener per role,
// prints "<role> <port>" for each and then "ready", and serves until SIGTERM, SIGINT or the end of
// its standard input; then it stops every listener and exits 0.
#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binding/local_endpoints.h"
#include "common/deferred_release.h"
#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/line_tag.h"
#include "dml/server/local_database.h"
#include "network/certificate_lookup.h"
#include "network/ssl/ssl.h"
#include "por/in_memory_unit_factory.h"
#include "agent_listeners.h"
#include "agent_server.h"
#include "packet_server.h"
#include "pipe_server.h"
#include "service_components.h"
#include "service_pipe.h"
#include "session_server.h"

namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/host/test_host.cpp");

struct Options {
  std::string pipe_dir;
  std::string registry;
  std::string core = "in-memory://";
  bool serve_core = false;  // --core given: its database stands behind the Dml services
  long update_wait = 1000;
  long port = -1;
  std::string tls;
  long packet_port = -1;
  std::string agent;
  std::string record;
  long discovery_port = -1;
  std::string service_pipe;
  long service_version = 2;
  std::string settings;
  std::string services;
};

const char kUsage[] =
    "usage: velrun_test_host [--pipe-dir DIR] [--registry DIR] [--core TEXT] [--port N] [--tls URI]\n"
    "                        [--packet-port N] [--agent FILE [--record FILE] [--discovery-port N]]\n"
    "                        [--service-pipe NAME [--service-version N] [--record FILE]] [--settings FILE]\n"
    "                        [--service FILE] [--update-wait MS]\n";

bool ParsePort(const std::string& value, long* port, std::string* problem) {
  char* end = nullptr;
  errno = 0;
  *port = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || *port < 0 || *port > 65535) {
    *problem = "port '" + value + "' is not a number from 0 to 65535";
    return false;
  }
  return true;
}

bool ParseMilliseconds(const std::string& value, long* milliseconds, std::string* problem) {
  char* end = nullptr;
  errno = 0;
  *milliseconds = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || errno != 0 || *milliseconds < 0 || *milliseconds > 3600000) {
    *problem = "wait '" + value + "' is not a number of milliseconds from 0 to 3600000";
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name != "--pipe-dir" && name != "--registry" && name != "--core" && name != "--port" &&
        name != "--tls" && name != "--packet-port" && name != "--agent" && name != "--record" &&
        name != "--discovery-port" && name != "--service-pipe" && name != "--service-version" &&
        name != "--settings" && name != "--service" && name != "--update-wait") {
      *problem = "unknown option '" + name + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *problem = "option '" + name + "' needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--pipe-dir") options->pipe_dir = value;
    if (name == "--registry") options->registry = value;
    if (name == "--core") {
      options->core = value;
      options->serve_core = true;
    }
    if (name == "--tls") options->tls = value;
    if (name == "--agent") options->agent = value;
    if (name == "--record") options->record = value;
    if (name == "--service-pipe") options->service_pipe = value;
    if (name == "--settings") options->settings = value;
    if (name == "--service") options->services = value;
    if (name == "--service-version" && !ParsePort(value, &options->service_version, problem)) return false;
    if (name == "--port" && !ParsePort(value, &options->port, problem)) return false;
    if (name == "--packet-port" && !ParsePort(value, &options->packet_port, problem)) return false;
    if (name == "--discovery-port" && !ParsePort(value, &options->discovery_port, problem)) return false;
    if (name == "--update-wait" && !ParseMilliseconds(value, &options->update_wait, problem)) return false;
  }
  if (options->agent.empty() && options->service_pipe.empty() && options->pipe_dir.empty() &&
      options->services.empty() && !options->record.empty()) {
    *problem = "--record needs --agent, --service-pipe, --pipe-dir or --service";
    return false;
  }
  if (options->agent.empty() && options->discovery_port >= 0) {
    *problem = "--discovery-port needs --agent";
    return false;
  }
  return true;
}

// The schemes --core takes (docs/test_host.md); any other would open its path as a database file.
bool IsCoreScheme(const std::string& text) {
  for (const char* scheme : {"in-memory://", "sqlite-v2://", "large-sqlite-v2://", "config://"}) {
    if (text.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

// Blocks until SIGTERM or SIGINT arrives or standard input ends. The signals are blocked in every
// thread (the caller blocks them before starting any) and read here.
void WaitForStop(const sigset_t& signals) {
  const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (got <= 0) break;
    }
  }
  ::close(signal_fd);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) {
    std::fprintf(stderr, "velrun_test_host: %s\n%s", problem.c_str(), kUsage);
    return 2;
  }
  if (options.serve_core && !IsCoreScheme(options.core)) {
    std::fprintf(stderr, "velrun_test_host: --core '%s' names none of the schemes in-memory://, sqlite-v2://, "
                 "large-sqlite-v2://, config://\n", options.core.c_str());
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Each call builds and frees its request and reply (tens of KiB for a report) on its link's
  // thread. By default glibc hands a thread heap's free top back at a free that leaves more than
  // 128 KiB there, and maps blocks from 128 KiB on afresh: a madvise or munmap with a TLB flush on
  // every CPU, then page faults, on every such call. Free memory is kept for the next call instead.
  ::mallopt(M_MMAP_THRESHOLD, 16 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A heap per thread (up to 8 per core) would keep each one's address space, and what it
  // freed, long after its threads went: a few hundred handshakes or channels at once left
  // gigabytes mapped.
  ::mallopt(M_ARENA_MAX, 8);
  if (!options.pipe_dir.empty()) ::setenv("VELRUN_PIPE_DIR", options.pipe_dir.c_str(), 1);
  if (!options.registry.empty()) ::setenv("VELRUN_REGISTRY_DIR", options.registry.c_str(), 1);
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "velrun_test_host: cannot load the message catalogue\n");
    return 1;
  }

  try {
    Dml::LocalDatabase core =
        Dml::OpenLocalDatabase(Common::FromUtf8(options.core), *Por::Construction::InMemoryUnitFactory::Instance());
    // Every packet road serves the host's components beside the probe.
    velrun_test_host::ServiceComponents services(options.services, options.record,
                                                 options.serve_core ? &core : nullptr,
                                                 std::chrono::milliseconds(options.update_wait));
    auto packets = std::make_unique<velrun_test_host::PacketServer>();
    packets->SetServices(&services);
    // Set before any road serves: the pipe server accepts from its construction on.
    packets->SetSettingsFile(options.settings);
    std::unique_ptr<velrun_test_host::PipeServer> pipes;
    if (!options.pipe_dir.empty()) pipes.reset(new velrun_test_host::PipeServer(packets.get()));
    // The service families' own pipes, multiplexed: a connection per channel.
    std::vector<std::unique_ptr<velrun_test_host::ServicePipe>> families;
    if (!options.pipe_dir.empty()) {
      for (const uint32_t code : {46u, 35u}) {
        // A --service-pipe of the same name takes the place of the family's pipe.
        const std::string name = *Binding::GetLocalPipeName(code);
        if (name == options.service_pipe) continue;
        families.push_back(
            std::make_unique<velrun_test_host::ServicePipe>(name, 2, options.record, packets.get(), true));
      }
    }
    std::unique_ptr<velrun_test_host::ServicePipe> service;
    if (!options.service_pipe.empty()) {
      service.reset(new velrun_test_host::ServicePipe(options.service_pipe,
                                                      static_cast<uint16_t>(options.service_version),
                                                      options.record,
                                                      packets.get()));
    }
    std::unique_ptr<velrun_test_host::SessionServer> sessions;
    std::unique_ptr<velrun_test_host::AgentServer> agent;
    std::unique_ptr<Network::SSLClientSettings> agent_tls;
    std::unique_ptr<velrun_test_host::AgentPipe> agent_pipe;
    std::unique_ptr<velrun_test_host::DiscoveryServer> discovery;
    if (!options.agent.empty() && options.port < 0) {
      std::fprintf(stderr, "velrun_test_host: --agent needs --port\n%s", kUsage);
      return 2;
    }
    if (options.port >= 0) {
      std::unique_ptr<Network::SSLClientSettings> tls;
      if (!options.tls.empty()) {
        // The certificate is looked up once here, so that a bad URI stops the host at start.
        tls = std::make_unique<Network::SSLClientSettings>();
        tls->certificate_mode = Network::kCertificateModeVerify;
        tls->certificate_name = Common::FromUtf8(options.tls);
        std::unique_ptr<Network::Uri> uri = Network::CreateUri(tls->certificate_name);
        std::unique_ptr<Network::CertificateObject> certificate = Network::FindCertificate(uri.get());
        if (certificate == nullptr || !certificate->HasPrivateKey())
          throw Common::Error::CreateWithAnsiText(VELRUN_TAG(1), Network::kErrorCertNotFound,
                                                  ("no certificate with a key at " + options.tls).c_str());
      }
      if (!options.agent.empty()) {
        // The agent starts TLS only as a client's negotiation decides, with this certificate.
        agent_tls = std::move(tls);
        agent.reset(new velrun_test_host::AgentServer(options.agent, options.record, agent_tls.get()));
      }
      sessions.reset(new velrun_test_host::SessionServer(std::move(tls), agent.get()));
      sessions->SetPackets(packets.get());
      const int port = sessions->Listen(static_cast<uint16_t>(options.port));
      if (port < 0) {
        std::fprintf(stderr, "velrun_test_host: cannot listen on port %ld: %s\n", options.port, std::strerror(-port));
        return 1;
      }
      std::printf("session %d\n", port);
      if (agent != nullptr) {
        agent->SetTcpPort(static_cast<uint16_t>(port));
        if (!options.pipe_dir.empty()) agent_pipe.reset(new velrun_test_host::AgentPipe(agent.get(), sessions.get()));
        if (options.discovery_port >= 0) {
          discovery.reset(new velrun_test_host::DiscoveryServer(agent.get()));
          const int udp = discovery->Listen(static_cast<uint16_t>(options.discovery_port));
          if (udp < 0) {
            std::fprintf(stderr, "velrun_test_host: cannot listen on UDP port %ld: %s\n", options.discovery_port,
                         std::strerror(-udp));
            return 1;
          }
          std::printf("discovery %d\n", udp);
        }
      }
    }
    if (options.packet_port >= 0) {
      const int port = packets->Listen(static_cast<uint16_t>(options.packet_port));
      if (port < 0) {
        std::fprintf(stderr, "velrun_test_host: cannot listen on port %ld: %s\n", options.packet_port,
                     std::strerror(-port));
        return 1;
      }
      std::printf("packet %d\n", port);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    WaitForStop(signals);
    services.Stop();
    discovery.reset();
    agent_pipe.reset();
    sessions.reset();
    service.reset();
    families.clear();
    pipes.reset();
    packets.reset();
    // Waits for the packet readers, which end once their links closed.
    Common::DeferredReleaseService::Instance().Shutdown();
  } catch (const Common::Error& error) {
    std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
    return 1;
  }
  return 0;
}
