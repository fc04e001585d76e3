// Round trips through the network transport beside a plain ping-pong of the same bytes on the same
// kind of socket: 64-byte and 1 MiB messages over a session channel on TCP 127.0.0.1 against plain
// TCP (the echo handed over by the session's reader thread, and read by the caller itself), and 64-byte messages over a PipeSocket against a plain Unix socket. The peer echoes on a
// thread of its own. At the end the program prints each ratio (ours / plain time per round trip).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "bench_counts.h"
#include "network/pipe_impl.h"
#include "network/pipe_socket.h"
#include "network/session.h"
#include "plain_sockets.h"

namespace {

using velrun_bench::PlainEcho;
using velrun_bench::ReadAll;
using velrun_bench::TcpPair;
using velrun_bench::UnixPair;
using velrun_bench::WriteAll;

// Seconds per round trip of the latest run of each benchmark; never freed, so that the printer
// below can read it at exit.
std::map<std::string, double>& Results() {
  static auto* results = new std::map<std::string, double>();
  return *results;
}

// Prints the ratios once every benchmark has run.
struct RatioPrinter {
  ~RatioPrinter() {
    const std::pair<const char*, const char*> pairs[] = {{"session_tcp/64", "plain_tcp/64"},
                                                         {"session_tcp/1048576", "plain_tcp/1048576"},
                                                         {"session_tcp_caller/64", "plain_tcp/64"},
                                                         {"session_tcp_caller/1048576", "plain_tcp/1048576"},
                                                         {"pipe_socket/64", "plain_unix/64"}};
    for (const auto& p : pairs) {
      auto ours = Results().find(p.first), plain = Results().find(p.second);
      if (ours == Results().end() || plain == Results().end() || plain->second <= 0) continue;
      const double ratio = ours->second / plain->second;
      // Target: a 64-byte round trip over a session channel at most 2x plain TCP.
      const std::string name = p.first;
      const bool targeted = name.rfind("session_tcp", 0) == 0 && name.substr(name.rfind('/')) == "/64";
      std::printf("ratio %s / %s: %.2f%s\n", p.first, p.second, ratio,
                  targeted ? (ratio <= 2.0 ? " (target at most 2x: met)" : " (target at most 2x: missed)") : "");
    }
  }
} g_printer;

void Record(benchmark::State& state, const std::string& name, double seconds) {
  if (state.iterations() > 0) Results()[name + "/" + std::to_string(state.range(0))] = seconds / state.iterations();
}

void PlainPingPong(benchmark::State& state, std::pair<int, int> fds, const char* name) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::thread echo = PlainEcho(fds.second);
  std::string message(size, 'm'), back(size, '\0');
  const VelrunBench::LoopCounts counts(state);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!WriteAll(fds.first, message.data(), size) || !ReadAll(fds.first, &back[0], size)) state.SkipWithError("io");
  }
  counts.Report(state);
  Record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ::shutdown(fds.first, SHUT_WR);
  echo.join();
  ::close(fds.first);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * 2);
}

void BM_PlainTcp(benchmark::State& state) { PlainPingPong(state, TcpPair(), "plain_tcp"); }
void BM_PlainUnix(benchmark::State& state) { PlainPingPong(state, UnixPair(), "plain_unix"); }

// Echoes every channel the peer opens.
class EchoAcceptor : public Network::Session::OnChannelCallback {
 public:
  ~EchoAcceptor() override {
    for (std::thread& t : threads_) t.join();
  }
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t*, size_t) override {
    std::shared_ptr<Network::ChannelProxy> channel(std::move(proxy));
    threads_.emplace_back([channel] {
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const uint32_t n = channel->Receive(buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr, 0, true);
        if (n == 0 || !channel->Send(buffer.data(), n, nullptr, 0, nullptr, 0)) break;
      }
    });
  }

 private:
  std::vector<std::thread> threads_;
};

// `caller_reads`: the receive holds the carrier's read turn (as a caller waiting for its reply
// does) and reads the echo itself, instead of being handed it by the session's reader thread.
void SessionPingPong(benchmark::State& state, bool caller_reads, const char* name) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const auto fds = TcpPair();
  EchoAcceptor echo;
  auto server = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(fds.second), &echo, nullptr,
                                       0, std::make_unique<Network::DefaultBufferAllocator>());
  auto client = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(fds.first), nullptr,
                                       nullptr, 0, std::make_unique<Network::DefaultBufferAllocator>());
  std::unique_ptr<Network::ChannelProxy> channel = client->OpenChannel("bench", 5, true);
  std::string message(size, 'm'), back(size, '\0');
  const VelrunBench::LoopCounts counts(state);
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_ptr<Network::CarrierTurnScope> scope;
    if (caller_reads) scope = std::make_unique<Network::CarrierTurnScope>();
    for (auto _ : state) {
      if (!channel->Send(message.data(), size, nullptr, 0, nullptr, 0) ||
          channel->Receive(&back[0], size, nullptr, 0, false) != size)
        state.SkipWithError("io");
    }
  }
  counts.Report(state);
  Record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  channel.reset();
  client->Close();
  server->Close();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * 2);
}

void BM_SessionTcp(benchmark::State& state) { SessionPingPong(state, false, "session_tcp"); }
void BM_SessionTcpCallerReads(benchmark::State& state) { SessionPingPong(state, true, "session_tcp_caller"); }

void BM_PipeSocket(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const auto fds = UnixPair();
  std::thread echo = PlainEcho(fds.second);
  {
    Network::PipeSocket stream(std::make_unique<Network::PipeImpl>(fds.first, Network::kClientPipeEnd));
    std::string message(size, 'm'), back(size, '\0');
    const VelrunBench::LoopCounts counts(state);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      if (!stream.Send(message.data(), size, nullptr, 0, nullptr, 0) ||
          stream.Receive(&back[0], size, nullptr, 0, false) != size)
        state.SkipWithError("io");
    }
    counts.Report(state);
    Record(state, "pipe_socket", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ::shutdown(fds.first, SHUT_WR);
    echo.join();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * 2);
}

BENCHMARK(BM_PlainTcp)->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_SessionTcp)->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_SessionTcpCallerReads)->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_PlainUnix)->Arg(64)->UseRealTime();
BENCHMARK(BM_PipeSocket)->Arg(64)->UseRealTime();

}  // namespace
