// The test host's command line and its session listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "common/watchdog.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/session.h"
#include "network/socket.h"
#include "network/tcp_socket.h"
#include "network/wire.h"
#include "serialization/xml_packet.h"
#include "support/test_host.h"

namespace {

using velrun_test::TestHost;

class Keep : public Network::Session::OnChannelCallback {
 public:
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t* data,
                 size_t length) override {
    open_data = std::string(reinterpret_cast<const char*>(data), length);
    kept = std::move(proxy);
    arrived.Set();
  }
  std::string open_data;
  std::unique_ptr<Network::ChannelProxy> kept;
  Common::Event arrived{true, false};
};

// A session to the host over TCP on 127.0.0.1.
std::shared_ptr<Network::Session> Connect(const TestHost& host, Network::Session::OnChannelCallback* acceptor) {
  Network::TCPSocket probe(Network::SocketAddress::FromText("127.0.0.1", static_cast<uint16_t>(host.Port("session"))),
                           5000);
  std::vector<uint8_t> description;
  Network::SocketDescriptorPtr descriptor;
  probe.Detach(&description, &descriptor);
  if (descriptor == nullptr || !descriptor->IsValid()) return nullptr;
  return Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket()),
                                acceptor, nullptr, 0, std::make_unique<Network::DefaultBufferAllocator>());
}

std::string ReceiveExactly(Network::StreamSocket* stream, size_t size) {
  std::string out(size, '\0');
  out.resize(stream->Receive(&out[0], static_cast<uint32_t>(size), nullptr, 0, false));
  return out;
}

TEST(TestHost, SessionsEchoAndOpenChannelsBack) {
  TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  ASSERT_GT(host.Port("session"), 0);
  Keep keep;
  std::shared_ptr<Network::Session> session = Connect(host, &keep);
  ASSERT_NE(session, nullptr);
  std::unique_ptr<Network::ChannelProxy> echo = session->OpenChannel("echo", 4, true);
  ASSERT_NE(echo, nullptr);
  EXPECT_TRUE(echo->Send("abc", 3, "def", 3, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(echo.get(), 6), "abcdef");
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  EXPECT_TRUE(echo->Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(echo.get(), big.size()), big);

  std::unique_ptr<Network::ChannelProxy> back = session->OpenChannel("back", 4, false);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(keep.arrived.TimedWait(10000));
  EXPECT_EQ(keep.open_data, "from host");
  EXPECT_EQ(ReceiveExactly(keep.kept.get(), 5), "hello");
  char byte;
  EXPECT_EQ(keep.kept->Receive(&byte, 1, nullptr, 0, false), 0u);
  EXPECT_TRUE(back->Send("x", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(back.get(), 1), "x");

  echo.reset();
  back.reset();
  keep.kept.reset();
  session->Close();
  EXPECT_EQ(host.Stop(), 0);
}

// Eight threads on one session each write 1 MiB on a fresh channel before the host accepted it, and
// read the echo: neither side's reader may stop reading to wait for room on the carrier.
TEST(TestHost, EightThreadsEchoLargeDataOverOneSession) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  std::shared_ptr<Network::Session> session = Connect(host, nullptr);
  ASSERT_NE(session, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string data(1 << 20, '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251 + t);
      for (int round = 0; round < 4; ++round) {
        std::unique_ptr<Network::ChannelProxy> echo = session->OpenChannel("echo", 4, false);
        if (echo == nullptr || !echo->Send(data.data(), static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0) ||
            ReceiveExactly(echo.get(), data.size()) != data)
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  session->Close();
  EXPECT_EQ(host.Stop(), 0);
}

// What a process holds, from /proc.
struct Holdings {
  long threads = 0;
  long fds = 0;
  long rss_kb = 0;
};

Holdings HoldingsOf(pid_t pid) {
  Holdings held;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) held.threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) held.rss_kb = std::atol(line.c_str() + 6);
  }
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++held.fds;
  return held;
}

int ConnectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd != -1 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd != -1) ::close(fd);
  return -1;
}

// Reads until the peer ends the stream (at most 10 s); true when it did.
bool SeesEnd(int fd) {
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return true;
  }
}

// Links that ended, sessions that ended and echo workers left idle give back their threads and
// descriptors: after a few hundred of each the host holds what it held before.
TEST(TestHost, WhatEndsIsGivenBack) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  TestHost host({"--packet-port", "0"});
  ASSERT_TRUE(host.Started()) << host.Output();
  const auto round = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // A packet link whose first packet has a bad header: the host ends it.
      const int fd = ConnectTcp(host.Port("packet"));
      ASSERT_NE(fd, -1);
      const uint8_t bad[19] = {3, 0, 0, 0, 0x3B, 0x5F, 1};
      ASSERT_EQ(::write(fd, bad, sizeof bad), ssize_t(sizeof bad));
      EXPECT_TRUE(SeesEnd(fd));
      ::close(fd);
      // A session with an echoed channel.
      std::shared_ptr<Network::Session> session = Connect(host, nullptr);
      ASSERT_NE(session, nullptr);
      std::unique_ptr<Network::ChannelProxy> echo = session->OpenChannel("echo", 4, true);
      ASSERT_NE(echo, nullptr);
      EXPECT_TRUE(echo->Send("x", 1, nullptr, 0, nullptr, 0));
      EXPECT_EQ(ReceiveExactly(echo.get(), 1), "x");
      echo.reset();
      session->Close();
    }
  };
  // Session readers run on the process's worker pool, which keeps as many parked workers as ran
  // at once: the warm-up lets it grow to that.
  round(20);
  // Idle echo workers end after 2 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const Holdings before = HoldingsOf(host.Pid());
  round(200);
  Holdings after;
  for (int i = 0; i < 100; ++i) {
    after = HoldingsOf(host.Pid());
    if (after.threads <= before.threads + 6 && after.fds <= before.fds + 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(after.threads, before.threads + 6) << before.threads;
  EXPECT_LE(after.fds, before.fds + 4) << before.fds;
  const std::string pipes = host.PipeDir();
  EXPECT_EQ(host.Stop(), 0);
  // A clean stop leaves no lock file beside the pipes.
  for (const auto& entry : std::filesystem::directory_iterator(pipes))
    EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
}

// A typed request of the probe or the services written byte by byte, as a hostile peer writes it:
// the writers of this module refuse what these requests hold.
std::string Le(uint64_t value, int bytes) {
  std::string out(bytes, '\0');
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string Packet(uint8_t kind, uint64_t id, const std::string& body) {
  return Le(2, 4) + Le(0x5F3B, 2) + std::string(1, static_cast<char>(kind)) + Le(id, 8) + Le(body.size(), 4) + body;
}

const std::string kXmlHead = "\xEF\xBB\xBF<XML_SERIALIZER>";
const std::string kXmlTail = "</XML_SERIALIZER>";

// A request on the conversation (message id 1, request version 2) with its parameters block and
// argument packet.
std::string TypedRequest(uint32_t component, uint32_t method, uint64_t version, const std::string& map,
                         const std::string& arguments) {
  const std::string body = std::string("\x6C\x4B\x01\x00\x01\x00", 6) + Le(map.size(), 4) + map + arguments;
  const std::string conversation =
      Le(1, 8) + Le(0, 8) + std::string("6A0B1C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D") + '\0' + Le(0, 4);
  return Packet(1, 2, conversation + Le(component, 4) + Le(method, 4) + Le(version, 8) + body);
}

std::string EmptyMap() { return kXmlHead + "<ParametersMap><map></map></ParametersMap>" + kXmlTail; }

std::string ProbeCall(uint32_t method, const std::string& text_element) {
  return TypedRequest(9001, method, 1, EmptyMap(),
                      kXmlHead + "<request_Probe_Call>" + text_element + "</request_Probe_Call>" + kXmlTail);
}

std::string ProbeEcho(const std::string& text_element) { return ProbeCall(14, text_element); }

std::string Nested(const std::string& name, size_t depth, bool closed = true) {
  std::string out;
  out.reserve(depth * (2 * name.size() + 5));
  for (size_t i = 0; i < depth; ++i) out += "<" + name + ">";
  if (closed) {
    for (size_t i = 0; i < depth; ++i) out += "</" + name + ">";
  }
  return out;
}

// The byte stream of a unit nested `depth` levels deep: {"a": {"a": ... Nil}}.
std::string DeepUnit(size_t depth) {
  const std::string level = std::string("UCP\x0D", 4) + Le(2, 4) + std::string("a\0", 2);
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += level;
  out += std::string("U\0E", 3);
  out.append(depth, 'E');
  return out;
}

// What a packet link answered: "reply CODE" (the reply's error code in hex) or "ended".
std::string Answer(int fd, int wait_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::string held;
  char buffer[65536];
  for (;;) {
    while (held.size() >= 19) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(held.data());
      const size_t size = 19 + Network::LoadLE32(bytes + 15);
      if (held.size() < size) break;
      if (bytes[6] == 3 && size >= 19 + 57 + 8) {
        const uint8_t* reply = bytes + 19 + 57;
        const uint32_t body = Network::LoadLE32(reply), error = Network::LoadLE32(reply + 4);
        const uint32_t code = error >= 5 && 8 + body + error <= size - 19 - 57 ? Network::LoadLE32(reply + 8 + body + 1) : 0;
        char text[16];
        std::snprintf(text, sizeof text, "%X", code);
        return "reply " + std::string(text) + " " +
               std::string(reinterpret_cast<const char*>(reply + 8), std::min<size_t>(body, 64));
      }
      held.erase(0, size);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return "silent";
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return "ended";
    held.append(buffer, static_cast<size_t>(got));
  }
}

// Sends a ClientInfo (versions 1..2) and `request` on a new packet link; what it answered.
std::string Ask(const TestHost& host, const std::string& request) {
  const int fd = ConnectTcp(host.Port("packet"));
  if (fd == -1) return "no connection";
  const std::string bytes = Packet(5, 1, std::string("\x08\x00\x00\x00\x02\x00\x01\x02", 8)) + request;
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
  std::string answer = Answer(fd);
  ::close(fd);
  return answer;
}

// Requests no writer of this module makes (100,000 nested elements or unit levels, an 8 MiB text,
// a text no method reads) are answered or end their link: the host lives, serves the next link and
// keeps no descriptor of the ones that went.
TEST(TestHost, HostileTypedRequestsAreAnsweredOrEndTheirLinkAndTheHostServesOn) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(300));
  TestHost host({"--packet-port", "0"});
  ASSERT_TRUE(host.Started()) << host.Output();
  const std::string still_here = ProbeEcho("<text>still here</text>");
  ASSERT_EQ(Ask(host, still_here).rfind("reply 0 ", 0), 0u);
  const Holdings before = HoldingsOf(host.Pid());
  constexpr size_t kDeep = 100000;
  const std::string view_head = kXmlHead + "<request_ViewManager_OpenDynamicView><specification><Pattern>";
  const std::string view_tail =
      "</Pattern><Options><is_empty>1</is_empty></Options></specification><viewID>0</viewID>"
      "<snapshot><vector></vector></snapshot></request_ViewManager_OpenDynamicView>" + kXmlTail;
  const std::string deep_unit = DeepUnit(kDeep);
  struct Case {
    const char* what;
    std::string request;
    const char* answer = nullptr;  // its start, when only one answer is right
  };
  const Case cases[] = {
      {"elements nested in the probe's text", ProbeEcho("<text>" + Nested("e", kDeep) + "</text>")},
      {"elements never closed", ProbeEcho("<text>" + Nested("e", kDeep, false))},
      {"elements nested in a parameter",
       TypedRequest(9001, 14, 1,
                    kXmlHead + "<ParametersMap><map><item><first>k</first><second>" + Nested("v", kDeep) +
                        "</second></item></map></ParametersMap>" + kXmlTail,
                    kXmlHead + "<request_Probe_Call><text>x</text></request_Probe_Call>" + kXmlTail)},
      {"elements nested in a view's pattern", TypedRequest(271, 1, 2, EmptyMap(), view_head + Nested("p", kDeep) + view_tail)},
      {"a unit nested in a view's pattern",
       TypedRequest(271, 1, 2, EmptyMap(),
                    view_head + "<is_empty>0</is_empty><value>" +
                        Common::Base64Encode(reinterpret_cast<const uint8_t*>(deep_unit.data()), deep_unit.size()) +
                        "</value>" + view_tail)},
      {"an 8 MiB text", ProbeEcho("<text>" + std::string(8 << 20, 'x') + "</text>")},
      {"a sleep whose text is no number", ProbeCall(12, "<text>xyz</text>"), "reply 80070057"},
      {"a call-back whose text is no number", ProbeCall(9, "<text>9001 1 1 zz</text>"), "reply 80070057"},
  };
  for (const Case& c : cases) {
    const std::string answer = Ask(host, c.request);
    if (c.answer != nullptr) {
      EXPECT_EQ(answer.substr(0, std::strlen(c.answer)), c.answer) << c.what;
    } else {
      EXPECT_TRUE(answer.rfind("reply ", 0) == 0 || answer == "ended") << c.what << ": " << answer;
    }
    EXPECT_EQ(Ask(host, still_here).rfind("reply 0 ", 0), 0u) << "after " << c.what;
  }
  Holdings after;
  for (int i = 0; i < 100; ++i) {
    after = HoldingsOf(host.Pid());
    if (after.fds <= before.fds + 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(after.fds, before.fds + 2) << before.fds;
  EXPECT_EQ(host.Stop(), 0);
}

// A request whose XML holds more elements than VELRUN_MAX_XML_ELEMENTS is not read: like a packet
// that does not parse, it ends its link, and the host serves the next one. Below the bound it is read.
TEST(TestHost, RequestsPastTheXmlElementBoundEndTheirLinkAndTheHostServesOn) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  ::setenv(Serialization::kMaxXmlElementsSetting, "1000", 1);
  TestHost host({"--packet-port", "0"});
  ::unsetenv(Serialization::kMaxXmlElementsSetting);
  ASSERT_TRUE(host.Started()) << host.Output();
  std::string flat;
  for (int i = 0; i < 996; ++i) flat += "<e/>";  // with the root, the call and "text": 999 elements
  const std::string view_head = kXmlHead + "<request_ViewManager_OpenDynamicView><specification><Pattern>";
  const std::string view_tail = "</Pattern></specification></request_ViewManager_OpenDynamicView>" + kXmlTail;
  const struct {
    const char* what;
    std::string request;
    const char* answer;
  } cases[] = {
      {"999 elements", ProbeEcho("<text>" + flat + "</text>"), "reply 0 "},
      {"1,000 elements", ProbeEcho("<text>" + flat + "<e/></text>"), "reply 0 "},
      {"1,001 elements", ProbeEcho("<text>" + flat + "<e/><e/></text>"), "ended"},
      {"2,000 nested in a view's pattern", TypedRequest(271, 1, 2, EmptyMap(), view_head + Nested("p", 2000) + view_tail),
       "ended"},
      {"2,000 in the parameters",
       TypedRequest(9001, 14, 1, kXmlHead + "<ParametersMap><map>" + Nested("v", 2000) + "</map></ParametersMap>" + kXmlTail,
                    kXmlHead + "<request_Probe_Call><text>x</text></request_Probe_Call>" + kXmlTail),
       "ended"},
  };
  for (const auto& c : cases) {
    const std::string answer = Ask(host, c.request);
    EXPECT_EQ(answer.substr(0, std::strlen(c.answer)), c.answer) << c.what << ": " << answer;
    EXPECT_EQ(Ask(host, ProbeEcho("<text>still here</text>")).rfind("reply 0 ", 0), 0u) << "after " << c.what;
  }
  EXPECT_EQ(host.Stop(), 0);
}

// A session holds at most 256 channels at once: one more is removed at once, and the others serve on.
TEST(TestHost, ASessionsChannelsAreCapped) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  std::shared_ptr<Network::Session> session = Connect(host, nullptr);
  ASSERT_NE(session, nullptr);
  std::vector<std::unique_ptr<Network::ChannelProxy>> channels;
  for (int i = 0; i < 256; ++i) {
    channels.push_back(session->OpenChannel("echo", 4, true));
    ASSERT_NE(channels.back(), nullptr) << i;
  }
  // Accepted, then removed: its open may already see the removal.
  std::unique_ptr<Network::ChannelProxy> over = session->OpenChannel("echo", 4, true);
  char byte;
  if (over != nullptr) {
    EXPECT_EQ(over->Receive(&byte, 1, nullptr, 0, false), 0u);
  }
  EXPECT_TRUE(channels.back()->Send("y", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(channels.back().get(), 1), "y");
  // A channel that went makes room.
  channels.pop_back();
  over.reset();
  std::unique_ptr<Network::ChannelProxy> again;
  for (int i = 0; i < 100 && again == nullptr; ++i) {
    std::unique_ptr<Network::ChannelProxy> tried = session->OpenChannel("echo", 4, true);
    if (tried != nullptr && tried->Send("z", 1, nullptr, 0, nullptr, 0) && ReceiveExactly(tried.get(), 1) == "z")
      again = std::move(tried);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(again, nullptr);
  channels.clear();
  again.reset();
  session->Close();
  EXPECT_EQ(host.Stop(), 0);
}

TEST(TestHost, StopsOnSignalsAndRefusesBadOptions) {
  for (int signal : {SIGTERM, SIGINT}) {
    TestHost host;
    ASSERT_TRUE(host.Started());
    ::kill(host.Pid(), signal);
    EXPECT_EQ(host.Stop(), 0);
  }
  const std::vector<std::string> bad[] = {
      {"--core", "config:///no/such/file.xml"}, {"--port", "70000"}, {"--bogus"}, {"--core"}};
  for (const auto& options : bad) {
    TestHost host(options);
    EXPECT_FALSE(host.Started()) << options[0];
    EXPECT_NE(host.Stop(), 0) << options[0];
  }
  // A scheme the host does not list would open its path as a database file: nothing is made.
  char folder[] = "/tmp/velrun-core-scheme-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string made = std::string(folder) + "/x";
  {
    TestHost host({"--core", "nonsense://" + made});
    EXPECT_FALSE(host.Started());
    EXPECT_EQ(host.Stop(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  std::filesystem::remove_all(folder);
}

}  // namespace
