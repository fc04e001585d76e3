// A conversation round trip (the tests' echo request, its one parameter holding N bytes, answered
// with the request's body by a serving conversation on a thread of its own) beside a plain
// ping-pong of N bytes each way on the same kind of socket: Unix and TCP on 127.0.0.1, N from 64 B
// to 1 MiB. The two alternate in short rounds within one benchmark, so that a load changing while
// the program runs weighs on both alike. At the end the program prints, per socket kind and size,
// the time ratio (ours / plain) and the throughput ratio (ours / plain), then the time ratio against
// a unary gRPC call of the same bytes on 127.0.0.1 (bench/rpc/grpc_peer.py with python3-grpcio;
// left out when it is not installed).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "bench_counts.h"
#include "binding/conversation_impl.h"
#include "binding/echo_request.h"
#include "communication/message_factory.h"
#include "connectivity/stream_socket_connection.h"
#include "network/interruptible_socket.h"
#include "plain_sockets.h"

namespace {

std::map<std::string, double>& Results() {
  static auto* results = new std::map<std::string, double>();
  return *results;
}

const int64_t kSizes[] = {64, 1024, 64 << 10, 1 << 20};

// Seconds per call of the gRPC peer (bench/rpc/grpc_peer.py, one client thread) by size; empty when
// it could not run or VELRUN_BENCH_GRPC is 0 (for profiling).
std::map<int64_t, double> PeerTimes() {
  std::map<int64_t, double> times;
  const char* wanted = std::getenv("VELRUN_BENCH_GRPC");
  if (wanted != nullptr && std::string(wanted) == "0") return times;
  std::string command = std::string("/usr/bin/python3 ") + VELRUN_BENCH_DIR + "/rpc/grpc_peer.py";
  for (int64_t size : kSizes) command += " " + std::to_string(size);
  FILE* peer = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (peer == nullptr) return times;
  long long size = 0;
  int threads = 0;
  double seconds = 0;
  while (std::fscanf(peer, "grpc %lld %d %lf\n", &size, &threads, &seconds) == 3) {
    if (threads == 1) times[size] = seconds;
  }
  ::pclose(peer);
  return times;
}

struct RatioPrinter {
  ~RatioPrinter() {
    if (Results().empty()) return;
    const std::map<int64_t, double> peer = PeerTimes();
    if (peer.empty()) std::printf("grpc peer: not run (python3-grpcio missing?)\n");
    for (const char* kind : {"unix", "tcp"}) {
      for (int64_t size : kSizes) {
        const std::string suffix = std::string(kind) + "/" + std::to_string(size);
        auto ours = Results().find("conversation_" + suffix), plain = Results().find("plain_" + suffix);
        if (ours == Results().end() || plain == Results().end() || plain->second <= 0) continue;
        // Same bytes per round trip, so the throughput ratio is the inverse of the time ratio.
        std::printf("%s %7lld B: time ours / plain %.2f, throughput ours / plain %.2f", kind,
                    static_cast<long long>(size), ours->second / plain->second, plain->second / ours->second);
        auto rpc = peer.find(size);
        if (rpc != peer.end()) std::printf(", time ours / grpc %.2f", ours->second / rpc->second);
        std::printf("\n");
      }
    }
  }
} g_printer;

std::pair<int, int> Pair(bool tcp) { return tcp ? velrun_bench::TcpPair() : velrun_bench::UnixPair(); }

// Serving side: answers each request with its body.
class Echo : public Communication::ConversationHandler {
 public:
  void OnRequest(Communication::Conversation& conversation, const uint64_t& id, Communication::RequestMessage& request,
                 const uint64_t&) override {
    const Connectivity::Packet& body = request.GetBody();
    auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), body.GetData(), body.GetSize());
    conversation.SendReply(*reply, id);
  }
  void OnClosed(const Common::GuidTemplate&) override {}
  void OnCancel(const Common::GuidTemplate&, const uint64_t&, const uint64_t&) override {}
  void OnError(const Common::Error&) override {}
};

// Calling side: counts replies.
class Waiter : public Communication::RequestHandler {
 public:
  void OnReply(Communication::Conversation&, const uint64_t&, Communication::ReplyMessage&) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++replies_;
    }
    // Outside the lock: the woken thread does not wait for it again.
    arrived_.notify_one();
  }
  // Reads the reply on this thread, as a caller that waits for it does.
  void WaitFor(Communication::Conversation& conversation, uint64_t count) {
    conversation.ReadUntil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return replies_ >= count;
    });
    std::unique_lock<std::mutex> hold(mutex_);
    arrived_.wait(hold, [&] { return replies_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  uint64_t replies_ = 0;
};

std::unique_ptr<Connectivity::Connection> Connect(int fd) {
  std::unique_ptr<Connectivity::Connection> connection;
  Connectivity::CreateStreamSocketConnection(std::make_unique<Network::InterruptibleSocketImpl>(fd),
                                             Connectivity::ConnectionInfo(), connection);
  return connection;
}

// Each iteration is one round of plain round trips, then as many conversation round trips; the
// time of each side is summed on its own. A round moves about 4 MiB (at least 4 and at most 256
// round trips, a few milliseconds): long enough that the first round trip after the other side ran
// (its threads woken anew) weighs little, short against the changes of a machine's load.
// Counters: us per round trip of each side.
int RoundFor(size_t size) { return static_cast<int>(std::max<size_t>(4, std::min<size_t>(256, (4u << 20) / size))); }

void RoundTrips(benchmark::State& state, bool tcp) {
  using Clock = std::chrono::steady_clock;
  const size_t size = static_cast<size_t>(state.range(0));
  // The floor: a plain echo thread on its own socket pair.
  const std::pair<int, int> plain = Pair(tcp);
  std::thread plain_echo = velrun_bench::PlainEcho(plain.second);
  std::string message(size, 'm'), back(size, '\0');
  // Ours: a serving conversation and a calling one on another pair.
  const std::pair<int, int> fds = Pair(tcp);
  Echo echo;
  Communication::ConversationFactoryImpl factory(2);
  std::unique_ptr<Communication::Conversation> served = factory.Create(Connect(fds.second), &echo);
  std::unique_ptr<Communication::Conversation> client = factory.Create2(Connect(fds.first));
  velrun_test::EchoRequest request(std::string(size, 'm'));
  auto waiter = std::make_shared<Waiter>();
  uint64_t sent = 0;
  // The peers exchange their client information first.
  if (client->SendRequest(request, waiter, 0) == 0) state.SkipWithError("not sent");
  waiter->WaitFor(*client, ++sent);

  const int round = RoundFor(size);
  Clock::duration plain_time{}, ours_time{};
  VelrunBench::StretchCounts plain_counts, ours_counts;
  for (auto _ : state) {
    plain_counts.Start();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < round; ++i) {
      if (!velrun_bench::RoundTrip(plain.first, message.data(), &back[0], size)) state.SkipWithError("io");
    }
    const Clock::time_point middle = Clock::now();
    plain_counts.Stop();
    ours_counts.Start();
    for (int i = 0; i < round; ++i) {
      if (client->SendRequest(request, waiter, 0) == 0) {
        state.SkipWithError("not sent");
        break;
      }
      waiter->WaitFor(*client, ++sent);
    }
    plain_time += middle - start;
    ours_time += Clock::now() - middle;
    ours_counts.Stop();
  }
  const double trips = static_cast<double>(state.iterations()) * round;
  if (trips > 0) {
    const std::string suffix = std::string(tcp ? "tcp/" : "unix/") + std::to_string(size);
    Results()["plain_" + suffix] = std::chrono::duration<double>(plain_time).count() / trips;
    Results()["conversation_" + suffix] = std::chrono::duration<double>(ours_time).count() / trips;
    state.counters["plain_us"] = Results()["plain_" + suffix] * 1e6;
    state.counters["ours_us"] = Results()["conversation_" + suffix] * 1e6;
    // Both ends of each side run in this process.
    const VelrunBench::Counts plain_per = plain_counts.Sum().Per(trips), ours_per = ours_counts.Sum().Per(trips);
    state.counters["plain_csw"] = plain_per.voluntary + plain_per.involuntary;
    state.counters["ours_csw"] = ours_per.voluntary + ours_per.involuntary;
    if (ours_per.allocations >= 0) {
      state.counters["plain_allocs"] = plain_per.allocations;
      state.counters["ours_allocs"] = ours_per.allocations;
    }
  }
  client.reset();
  served->SetHandler(nullptr);
  served.reset();
  ::shutdown(plain.first, SHUT_WR);
  plain_echo.join();
  ::close(plain.first);
}

void BM_RoundTripUnix(benchmark::State& state) { RoundTrips(state, false); }
void BM_RoundTripTcp(benchmark::State& state) { RoundTrips(state, true); }

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (int64_t size : kSizes) benchmark->Arg(size);
  benchmark->UseRealTime();
}

BENCHMARK(BM_RoundTripUnix)->Apply(Sizes);
BENCHMARK(BM_RoundTripTcp)->Apply(Sizes);

}  // namespace
