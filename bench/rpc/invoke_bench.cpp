// A whole remote call against the test host's probe (its typed echo, 64 B and 64 KiB), over a
// channel of the family pipe of 46 and over TCP (--packet-port), from one thread and from eight:
// `Binding::Invoke` of a typed request on an access point (the call a generated proxy makes), and
// a bare job made, run and destroyed per call (the same road without the access point). Floors: a plain ping-pong of the same
// bytes on a Unix socket pair and on TCP over 127.0.0.1. Peer: a gRPC unary echo on loopback
// (bench/rpc/grpc_peer.py, Debian's python3-grpcio), run once at the end. The program prints the
// times and the ratios; the targets: a call through an access point at most 2x the peer's, 64 B and
// 64 KiB, on both roads. VELRUN_BENCH_THREADS=1 prints, for the one-thread job rows, each thread's
// switches and CPU per call (which threads a call wakes).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_counts.h"
#include "binding/access_point_impl.h"
#include "binding/conversation_impl.h"
#include "binding/echo_request.h"
#include "binding/job_impl.h"
#include "binding/pipe_connector.h"
#include "binding/typed_request.h"
#include "network/pipe_listener.h"
#include "network/plain_sockets.h"
#include "support/tcp_test_connector.h"
#include "support/test_host.h"

namespace {

const int64_t kSizes[] = {64, 64 << 10};

std::mutex g_results_lock;
std::map<std::string, double>& Results() {
  static auto* results = new std::map<std::string, double>();
  return *results;
}

void Record(const std::string& name, double seconds_per_call) {
  std::lock_guard<std::mutex> hold(g_results_lock);
  Results()[name] = seconds_per_call;
}

std::string Key(const char* road, int64_t size, int threads) {
  return std::string(road) + "/" + std::to_string(size) + "/" + std::to_string(threads);
}

velrun_test::TestHost& Host() {
  static auto* host = new velrun_test::TestHost({"--packet-port", "0"});
  return *host;
}

std::shared_ptr<Binding::Connector> Connector(bool tcp) {
  static std::shared_ptr<Binding::Connector> pipe, packet;
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv(Network::kPipeDirSetting, Host().PipeDir().c_str(), 1);
    pipe = Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false);
    packet = velrun_test::MakeTcpTestConnector(Host().Port("packet"));
  });
  return tcp ? packet : pipe;
}

Binding::MethodDescriptor Echo() {
  Binding::MethodDescriptor descriptor = velrun_test::EchoDescriptor();
  descriptor.MethodId = 14;  // the probe's typed echo
  return descriptor;
}

bool PerThread() {
  const char* per_thread = std::getenv("VELRUN_BENCH_THREADS");
  return per_thread != nullptr && per_thread[0] != '\0' && per_thread[0] != '0';
}

// One call as Binding::Invoke makes it: a job for the request, Run without a handler, the job gone.
bool Invoke(const std::shared_ptr<Binding::Connector>& connector, const std::string& text) {
  static const auto factory = std::make_shared<Communication::ConversationFactoryImpl>(2);
  static const auto interfaces =
      std::make_shared<const Binding::InterfaceList>(Binding::InterfaceList{{9001, 3, 1, 1}});
  auto request = std::make_unique<velrun_test::EchoRequest>(text, Echo());
  velrun_test::EchoRequest* held = request.get();
  std::unique_ptr<JobManagement::Job> job = Binding::MakeRemoteJob(std::move(request), connector, factory, interfaces);
  return !job->Run(nullptr) && held->echo.size() == text.size();
}

void BM_Invoke(benchmark::State& state, bool tcp) {
  const std::string text(static_cast<size_t>(state.range(0)), 'm');
  const std::shared_ptr<Binding::Connector> connector = Connector(tcp);
  if (!Host().Started() || !Invoke(connector, text)) {
    state.SkipWithError("no host");
    return;
  }
  const VelrunBench::LoopCounts counts(state, Host().Pid());
  const bool per_thread = state.threads() == 1 && PerThread();
  const std::map<long, VelrunBench::ThreadCounts> threads_before =
      per_thread ? VelrunBench::OwnThreadCounts() : std::map<long, VelrunBench::ThreadCounts>();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!Invoke(connector, text)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  counts.Report(state);
  if (per_thread && state.iterations() > 0) {
    const std::string title = std::string(tcp ? "tcp" : "pipe") + " job " + std::to_string(state.range(0)) + " B";
    VelrunBench::PrintThreadCounts(title.c_str(), threads_before, VelrunBench::OwnThreadCounts(),
                                   static_cast<double>(state.iterations()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
  // With eight threads: the wall time over the calls of all of them (each runs about as many).
  Record(Key(tcp ? "invoke_tcp" : "invoke_pipe", state.range(0), state.threads()),
         seconds / (static_cast<double>(state.iterations()) * state.threads()));
}

Binding::AccessPoint& AccessPoint(bool tcp) {
  static std::unique_ptr<Binding::AccessPoint> pipe, packet;
  static std::once_flag once;
  std::call_once(once, [] {
    Connector(false);  // the pipe folder
    pipe = Binding::AccessPointImpl::Create(
        46, Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false), nullptr);
    packet = Binding::AccessPointImpl::Create(46, velrun_test::MakeTcpTestConnector(Host().Port("packet")), nullptr);
  });
  return tcp ? *packet : *pipe;
}

// The call a generated proxy of the probe's echo makes: "text" in, "echo" out.
bool InvokeOnAccessPoint(Binding::AccessPoint& access_point, const std::string& text) {
  std::string echo;
  const Common::Error error = Binding::Invoke(
      access_point, Binding::Detail::MakeTypedRequest<const std::string&, std::string&>(Echo(), {"text", "echo"}, text, echo));
  return !error && echo.size() == text.size();
}

void BM_AccessPoint(benchmark::State& state, bool tcp) {
  const std::string text(static_cast<size_t>(state.range(0)), 'm');
  if (!Host().Started()) {
    state.SkipWithError("no host");
    return;
  }
  Binding::AccessPoint* access_point = nullptr;
  try {
    access_point = &AccessPoint(tcp);
  } catch (const Common::Error&) {
  }
  if (access_point == nullptr || !InvokeOnAccessPoint(*access_point, text)) {
    state.SkipWithError("no access point");
    return;
  }
  const VelrunBench::LoopCounts counts(state, Host().Pid());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!InvokeOnAccessPoint(*access_point, text)) {
      state.SkipWithError("call failed");
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  counts.Report(state);
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
  Record(Key(tcp ? "access_tcp" : "access_pipe", state.range(0), state.threads()),
         seconds / (static_cast<double>(state.iterations()) * state.threads()));
}

void BM_Plain(benchmark::State& state, bool tcp) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::pair<int, int> fds = tcp ? velrun_bench::TcpPair() : velrun_bench::UnixPair();
  std::thread echo = velrun_bench::PlainEcho(fds.second);
  std::string message(size, 'm'), back(size, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!velrun_bench::RoundTrip(fds.first, message.data(), &back[0], size)) state.SkipWithError("io");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) Record(Key(tcp ? "plain_tcp" : "plain_unix", state.range(0), 1), seconds / state.iterations());
  ::shutdown(fds.first, SHUT_WR);
  echo.join();
  ::close(fds.first);
}

void BM_InvokePipe(benchmark::State& state) { BM_Invoke(state, false); }
void BM_InvokeTcp(benchmark::State& state) { BM_Invoke(state, true); }
void BM_AccessPointPipe(benchmark::State& state) { BM_AccessPoint(state, false); }
void BM_AccessPointTcp(benchmark::State& state) { BM_AccessPoint(state, true); }
void BM_PlainUnix(benchmark::State& state) { BM_Plain(state, false); }
void BM_PlainTcp(benchmark::State& state) { BM_Plain(state, true); }

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (int64_t size : kSizes) benchmark->Arg(size);
  benchmark->UseRealTime();
}

BENCHMARK(BM_PlainUnix)->Apply(Sizes);
BENCHMARK(BM_PlainTcp)->Apply(Sizes);
BENCHMARK(BM_InvokePipe)->Apply(Sizes)->Threads(1)->Threads(8);
BENCHMARK(BM_InvokeTcp)->Apply(Sizes)->Threads(1)->Threads(8);
BENCHMARK(BM_AccessPointPipe)->Apply(Sizes)->Threads(1)->Threads(8);
BENCHMARK(BM_AccessPointTcp)->Apply(Sizes)->Threads(1)->Threads(8);

// The gRPC peer's seconds per call by size and threads, from its script; empty when it cannot run.
std::map<std::string, double> RunPeer() {
  std::map<std::string, double> peer;
  const std::string command = std::string("/usr/bin/python3 ") + VELRUN_BENCH_DIR + "/rpc/grpc_peer.py 64 65536";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return peer;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    long long size = 0;
    int threads = 0;
    double seconds = 0;
    if (std::sscanf(line, "grpc %lld %d %lf", &size, &threads, &seconds) == 3) {
      peer[Key("grpc", size, threads)] = seconds;
    }
  }
  ::pclose(out);
  return peer;
}

struct RatioPrinter {
  ~RatioPrinter() {
    if (Results().empty()) return;
    const std::map<std::string, double> peer = RunPeer();
    auto at = [&](const std::map<std::string, double>& from, const std::string& key) {
      auto found = from.find(key);
      return found == from.end() ? 0.0 : found->second;
    };
    std::printf("\nseconds per call (eight threads: wall time over all calls) and ratios\n");
    for (int64_t size : kSizes) {
      for (int threads : {1, 8}) {
        for (const char* road : {"pipe", "tcp"}) {
          const bool pipe = road[0] == 'p';
          const double plain = at(Results(), Key(pipe ? "plain_unix" : "plain_tcp", size, 1));
          const double grpc = at(peer, Key("grpc", size, threads));
          // Binding::Invoke on an access point, then the bare job.
          for (const char* row : {"access point", "job"}) {
            const bool access = row[0] == 'a';
            const double ours = at(Results(), Key(access ? (pipe ? "access_pipe" : "access_tcp")
                                                         : (pipe ? "invoke_pipe" : "invoke_tcp"),
                                                  size, threads));
            if (ours <= 0) continue;
            std::printf("%-4s %-12s %6lld B %d thread(s): %8.1f us, plain ping-pong %7.1f us (%.1fx), grpc %8.1f us (%.2fx)\n",
                        road, row, static_cast<long long>(size), threads, ours * 1e6, plain * 1e6,
                        plain > 0 ? ours / plain : 0.0, grpc * 1e6, grpc > 0 ? ours / grpc : 0.0);
          }
        }
      }
    }
    // Targets: a call through an access point at most 2x the peer's, 64 B and 64 KiB, on both roads.
    for (int64_t size : kSizes) {
      for (const char* road : {"pipe", "tcp"}) {
        const double ours = at(Results(), Key(road[0] == 'p' ? "access_pipe" : "access_tcp", size, 1));
        const double grpc = at(peer, Key("grpc", size, 1));
        if (ours <= 0 || grpc <= 0) continue;
        std::printf("target: a %lld B %s call through an access point at most 2x the peer's: %.2fx (%s)\n",
                    static_cast<long long>(size), road, ours / grpc, ours / grpc <= 2.0 ? "met" : "missed");
      }
    }
  }
} g_printer;

}  // namespace
