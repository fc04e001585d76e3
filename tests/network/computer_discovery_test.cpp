// Discovery answers, the engine's computer set and look-ups, the browser directories and their
// notifications.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "fs/file_errors.h"
#include "network/computer_browser.h"
#include "network/computer_discovery.h"
#include "network/discovery_answer.h"
#include "network/opening.h"
#include "network/udp_socket.h"
#include "network/wire.h"
#include "support/temp_registry.h"
#include "support/test_host.h"

namespace {

using Network::SocketAddress;

struct AnswerSpec {
  uint16_t version = 0;
  uint16_t tcp_port = 9876;
  uint16_t flags = 0x41;
  uint32_t word = 1;
  std::u16string name = u"alpha";
  std::vector<uint16_t> table = {1, 1, 4};  // triples
};

std::vector<uint8_t> Answer(const AnswerSpec& spec) {
  const size_t head = spec.version == 1 ? 24 : 20;
  std::vector<uint8_t> out(head, 0);
  Network::StoreLE16(&out[0], 0xE537);
  Network::StoreLE16(&out[2], spec.version);
  Network::StoreLE16(&out[4], spec.tcp_port);
  Network::StoreLE16(&out[6], spec.flags);
  Network::StoreLE32(&out[8], spec.word);
  Network::StoreLE16(&out[12], static_cast<uint16_t>(head));
  Network::StoreLE16(&out[14], static_cast<uint16_t>(spec.name.size()));
  Network::StoreLE16(&out[16], static_cast<uint16_t>(head + 2 * spec.name.size()));
  Network::StoreLE16(&out[18], static_cast<uint16_t>(spec.table.size() / 3));
  if (spec.version == 1) {
    out[20] = 2;
    out[21] = 3;
    out[22] = 62;
  }
  for (char16_t c : spec.name) out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  for (uint16_t v : spec.table) out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  return out;
}

TEST(DiscoveryAnswerTest, BoundsTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool valid;
  };
  std::vector<uint8_t> short_one = Answer({});
  short_one.resize(19);
  AnswerSpec v2;
  v2.version = 2;
  std::vector<uint8_t> name_past_end = Answer({});
  Network::StoreLE16(&name_past_end[14], 200);
  std::vector<uint8_t> table_past_end = Answer({});
  Network::StoreLE16(&table_past_end[18], 2);
  std::vector<uint8_t> name_in_head = Answer({});
  Network::StoreLE16(&name_in_head[12], 4);
  AnswerSpec v1;
  v1.version = 1;
  std::vector<uint8_t> v1_short = Answer({});
  Network::StoreLE16(&v1_short[2], 1);  // version 1 with a 20-byte head: offsets inside the head
  const Case cases[] = {
      {"well formed", Answer({}), true},
      {"19 bytes", short_one, false},
      {"version 2", Answer(v2), false},
      {"name past the end", name_past_end, false},
      {"table past the end", table_past_end, false},
      {"name inside the head", name_in_head, false},
      {"version 1", Answer(v1), true},
      {"version 1 offsets inside its head", v1_short, false},
  };
  for (const Case& c : cases) {
    DiscoveryAnswer answer;
    EXPECT_EQ(ParseDiscoveryAnswer(c.bytes.data(), c.bytes.size(), answer), c.valid) << c.what;
  }
}

TEST(DiscoveryAnswerTest, GroupsAndFields) {
  AnswerSpec spec;
  spec.version = 1;
  spec.table = {33, 1, 3, 0xFFFF, 0, 0, 45, 2, 2};
  const std::vector<uint8_t> bytes = Answer(spec);
  DiscoveryAnswer answer;
  ASSERT_TRUE(ParseDiscoveryAnswer(bytes.data(), bytes.size(), answer));
  ASSERT_EQ(answer.components.size(), 2u);
  EXPECT_EQ(answer.components[0].id, 33);
  EXPECT_EQ(answer.components[0].process_group, 0);
  EXPECT_EQ(answer.components[0].max_version, 3);
  EXPECT_EQ(answer.components[1].id, 45);
  EXPECT_EQ(answer.components[1].process_group, 1);
  EXPECT_EQ(answer.name, u"alpha");
  EXPECT_EQ(answer.tcp_port, 9876);
  EXPECT_EQ(answer.system_bytes[2], 62);
  // A table of exactly the bytes that remain is accepted.
  EXPECT_EQ(bytes.size(), 24u + 10u + 18u);
}

// An engine without sockets whose answers a test hands in as if they arrived.
class EngineTest : public velrun_test::TempRegistry {
 protected:
  void SetUp() override {
    velrun_test::TempRegistry::SetUp();
    ComputerBrowserConfig config;
    config.server_udp_port = 5000;
    config.client_udp_port = 0xFFFFFFFF;
    engine_ = new ComputerBrowserPrivateData(config);
  }
  void TearDown() override {
    engine_->Release();
    velrun_test::TempRegistry::TearDown();
  }
  void Receive(const AnswerSpec& spec, const char* from, uint16_t port = 5000) {
    const std::vector<uint8_t> bytes = Answer(spec);
    engine_->OnPacket(bytes.data(), bytes.size(), SocketAddress::FromText(from, port));
  }
  std::vector<ComputerIdentifierPrivateData*> Listed() {
    std::vector<ComputerIdentifierPrivateData*> out;
    for (auto* at = engine_->NextWithAddress(nullptr); at != nullptr; at = engine_->NextWithAddress(at))
      out.push_back(at);
    return out;
  }

  ComputerBrowserPrivateData* engine_ = nullptr;
};

TEST_F(EngineTest, AnswersMakeAndUpdateRecords) {
  Receive({}, "10.0.0.1", 5001);  // not the server UDP port
  EXPECT_TRUE(Listed().empty());

  Receive({}, "10.0.0.1");
  Receive({}, "10.0.0.2");
  ASSERT_EQ(Listed().size(), 1u);
  ComputerIdentifierPrivateData* alpha = Listed()[0];
  ASSERT_EQ(alpha->addresses.size(), 2u);
  EXPECT_EQ(alpha->addresses[0].GetPort(), 9876);  // the answer's TCP port
  EXPECT_EQ(alpha->peer_flags, 0x41u);
  EXPECT_EQ(alpha->owner, engine_);

  AnswerSpec other_word;
  other_word.word = 2;
  Receive(other_word, "10.0.0.3");
  EXPECT_EQ(Listed().size(), 2u);

  // 10.0.0.2 now answers as another computer: it leaves alpha's list.
  AnswerSpec beta;
  beta.name = u"beta";
  beta.table = {7, 1, 1};
  Receive(beta, "10.0.0.2");
  EXPECT_EQ(alpha->addresses.size(), 1u);
  ComputerIdentifierPrivateData* found = engine_->FindKnownComputer(SocketAddress::FromText("10.0.0.2", 0));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->host_name, u"beta");
  EXPECT_EQ(found->components.count(7), 1u);
  found->Release();
}

// Forged answers cannot grow the engine: a record that lost its address to another goes, and
// answers nobody asked for stop making records at the cap; an IPv4 peer seen through IPv6 is IPv4.
// With VELRUN_DISCOVERY_SOAK set, 200,000 answers of each kind instead of a few thousand.
TEST_F(EngineTest, RecordsStayBoundedUnderForgedAnswers) {
  const bool soak = std::getenv("VELRUN_DISCOVERY_SOAK") != nullptr;
  const int renames = soak ? 200000 : 3000;
  const int senders = soak ? 200000 : 2000;
  // One address answering under ever new names: each earlier record goes once the address left it.
  for (int i = 0; i < renames; ++i) {
    AnswerSpec forged;
    forged.name = u"forged" + Common::FromUtf8(std::to_string(i));
    Receive(forged, "10.0.0.2");
  }
  const std::u16string last = u"forged" + Common::FromUtf8(std::to_string(renames - 1));
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_EQ(Listed()[0]->host_name, last);
  // Were the left records kept, this new computer would be past the cap.
  Receive({}, "10.9.9.9");
  ComputerIdentifierPrivateData* fresh = engine_->FindKnownComputer(SocketAddress::FromText("10.9.9.9", 0));
  ASSERT_NE(fresh, nullptr);
  fresh->Release();

  // Many senders nobody asked: records up to the cap only.
  for (int i = 0; i < senders; ++i) {
    AnswerSpec forged;
    forged.name = u"many" + Common::FromUtf8(std::to_string(i));
    const std::string from = "11." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                             std::to_string(i & 255);
    Receive(forged, from.c_str());
  }
  EXPECT_EQ(Listed().size(), 1024u);

  // A record someone holds stays, also without an address.
  ComputerIdentifierPrivateData* held = engine_->FindKnownComputer(SocketAddress::FromText("10.0.0.2", 0));
  ASSERT_NE(held, nullptr);
  AnswerSpec again;
  again.name = u"again";
  Receive(again, "10.0.0.2");
  EXPECT_TRUE(held->addresses.empty());
  EXPECT_EQ(held->host_name, last);
  held->Release();
}

TEST_F(EngineTest, AMappedSenderIsItsIPv4Address) {
  Receive({}, "::ffff:10.0.0.7");
  ComputerIdentifierPrivateData* found = engine_->FindKnownComputer(SocketAddress::FromText("10.0.0.7", 0));
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->addresses.size(), 1u);
  EXPECT_EQ(found->addresses[0].Family(), AF_INET);
  found->Release();
}

// With a client port set, the IPv6 socket leaves the IPv4 port to the IPv4 socket.
TEST(UdpSocket, IPv6AndIPv4BindTheSamePort) {
  struct Quiet : Network::UDPSocket {
    void OnDatagram(const uint8_t*, size_t, const SocketAddress&) override {}
  } v6, v4;
  ASSERT_TRUE(v6.Open(SocketAddress::AnyIPv6(0), false));
  const uint16_t port = SocketAddress::Local(v6.GetHandle()).GetPort();
  EXPECT_TRUE(v4.Open(SocketAddress::AnyIPv4(port), false));
}

TEST_F(EngineTest, ComponentFilter) {
  engine_->SetComponentFilter(45);
  Receive({}, "10.0.0.1");
  EXPECT_TRUE(Listed().empty());
  AnswerSpec serving;
  serving.table = {1, 1, 1, 45, 1, 2};
  Receive(serving, "10.0.0.1");
  EXPECT_EQ(Listed().size(), 1u);
}

// A UDP port free on both families at the moment of asking (0 when none was found).
uint32_t FreeUdpPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int v4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    socklen_t length = sizeof any6;
    uint16_t port = 0;
    if (::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0 &&
        ::bind(v6, reinterpret_cast<sockaddr*>(&any6), sizeof any6) == 0 &&
        ::getsockname(v6, reinterpret_cast<sockaddr*>(&any6), &length) == 0) {
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_port = any6.sin6_port;
      if (::bind(v4, reinterpret_cast<sockaddr*>(&any4), sizeof any4) == 0) port = ntohs(any6.sin6_port);
    }
    ::close(v6);
    ::close(v4);
    if (port != 0) return port;
  }
  return 0;
}

// Look-ups against the test host's discovery port and its TCP information query.
class LookUpTest : public velrun_test::TempRegistry {
 protected:
  void SetUp() override {
    velrun_test::TempRegistry::SetUp();
    std::ofstream(dir_ + "/agent") << "name hosted\nword 9\nflags 0x41\ncomponents 1:1:4 0xFFFF 45:2:2\n";
    host_ = std::make_unique<velrun_test::TestHost>(
        std::vector<std::string>{"--agent", dir_ + "/agent", "--record", dir_ + "/record", "--discovery-port", "0"});
    ASSERT_TRUE(host_->Started()) << host_->Output();
  }
  void TearDown() override {
    host_.reset();
    velrun_test::TempRegistry::TearDown();
  }
  std::unique_ptr<velrun_test::TestHost> host_;
};

TEST_F(LookUpTest, ByUdpByTcpAndWithoutAnswer) {
  const SocketAddress loopback = SocketAddress::FromText("127.0.0.1", 0);
  {
    ComputerBrowserConfig config;
    config.server_udp_port = static_cast<uint32_t>(host_->Port("discovery"));
    ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
    ComputerIdentifierPrivateData* record = engine->LookUpComputer(loopback, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reported_name, u"hosted");
    EXPECT_EQ(record->answer_word, 9u);
    ASSERT_EQ(record->addresses.size(), 1u);
    EXPECT_EQ(record->addresses[0].GetPort(), host_->Port("session"));
    EXPECT_EQ(record->components[45].process_group, 1);
    record->Release();
    engine->Release();
  }
  {
    // With the client's UDP port set, both families bind it and the answer is read as IPv4.
    ComputerBrowserConfig config;
    config.server_udp_port = static_cast<uint32_t>(host_->Port("discovery"));
    config.client_udp_port = FreeUdpPort();
    ASSERT_NE(config.client_udp_port, 0u);
    ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
    ComputerIdentifierPrivateData* record = engine->LookUpComputer(loopback, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reported_name, u"hosted");
    ASSERT_EQ(record->addresses.size(), 1u);
    EXPECT_EQ(record->addresses[0].Family(), AF_INET);
    record->Release();
    engine->Release();
  }
  {
    ComputerBrowserConfig config;
    config.server_tcp_port = static_cast<uint32_t>(host_->Port("session"));
    config.client_udp_port = 0xFFFFFFFF;
    ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
    ComputerIdentifierPrivateData* record = engine->LookUpComputer(loopback, "given.name");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->host_name, u"given.name");
    EXPECT_EQ(record->reported_name, u"hosted");
    record->Release();
    engine->Release();
  }
  {
    ComputerBrowserConfig config;
    config.server_udp_port = 9;  // discard: nobody answers
    ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine->LookUpComputer(loopback, nullptr), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    engine->Release();
  }
}

// A change of the machine's address list makes the sockets again (on the multiplexer's thread, or
// with it paused); answers reach the new sockets, also while queries go out during the changes.
TEST_F(LookUpTest, AddressListChangeMakesTheSocketsAgain) {
  const SocketAddress loopback = SocketAddress::FromText("127.0.0.1", 0);
  ComputerBrowserConfig config;
  config.server_udp_port = static_cast<uint32_t>(host_->Port("discovery"));
  auto change = [](ComputerBrowserPrivateData* engine) {
    engine->Pause();
    engine->OnAddressListChange();
    engine->Resume();
  };
  {
    ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
    const size_t sockets = engine->SocketCount();
    change(engine);
    change(engine);
    EXPECT_EQ(engine->SocketCount(), sockets);
    ComputerIdentifierPrivateData* record = engine->LookUpComputer(loopback, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->reported_name, u"hosted");
    record->Release();
    engine->Release();
  }
  {
    ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
    SocketAddress target = loopback;
    target.SetPort(static_cast<uint16_t>(config.server_udp_port));
    std::thread changes([&] {
      for (int i = 0; i < 20; ++i) change(engine);
    });
    for (int i = 0; i < 20; ++i) {
      engine->SendQuery(target);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    changes.join();
    ComputerIdentifierPrivateData* record = engine->LookUpComputer(loopback, nullptr);
    ASSERT_NE(record, nullptr);
    record->Release();
    engine->Release();
  }
}

// A look-up by UDP that nobody answers waits for two rounds; the opening's cancel (Ctrl-C) ends it
// at once: after the cancel no further query goes out, and one cancelled first sends none.
TEST_F(EngineTest, ALookUpByUdpEndsAtTheOpeningsCancel) {
  const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(bound);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)), 0);
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  // Whether a query arrives within `ms`.
  auto query_arrives = [peer](int ms) {
    pollfd ready{peer, POLLIN, 0};
    if (::poll(&ready, 1, ms) != 1) return false;
    char datagram[2048];
    return ::recv(peer, datagram, sizeof(datagram), 0) > 0;
  };
  ComputerBrowserConfig config;
  config.server_udp_port = ntohs(bound.sin_port);
  ComputerBrowserPrivateData* engine = new ComputerBrowserPrivateData(config);
  const SocketAddress loopback = SocketAddress::FromText("127.0.0.1", 0);
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "cancelled before" : "cancelled while waiting");
    auto cancel = std::make_shared<Network::OpenCancel>();
    if (first) cancel->Cancel();
    std::thread canceller([&] {
      if (!first && query_arrives(10000)) cancel->Cancel();
    });
    {
      Network::OpenCancelScope scope(cancel);
      EXPECT_EQ(engine->LookUpComputer(loopback, nullptr), nullptr);
    }
    canceller.join();
    EXPECT_TRUE(cancel->IsCancelled());
    EXPECT_FALSE(query_arrives(100));
  }
  engine->Release();
  ::close(peer);
}

class Counter : public change_handler {
 public:
  explicit Counter(std::atomic<int>* calls, bool rearm) : calls_(calls), rearm_(rearm) {}
  // Re-arms before it counts: a test that sees the count may send the next answer at once, and an
  // answer that finds the watch unarmed notifies no one.
  void on_change(i_dir* directory) override {
    if (rearm_) directory->rearm_watch();
    ++*calls_;
  }

 private:
  std::atomic<int>* calls_;
  bool rearm_;
};

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST_F(EngineTest, BrowserDirectoriesListOpenAndCompare) {
  ComputerBrowser root(engine_);
  std::unique_ptr<i_dir::iterator> empty(root.list());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->error().GetCode(), fs_error::kEndOfFile);

  Receive({}, "10.0.0.1");
  AnswerSpec beta;
  beta.name = u"beta";
  Receive(beta, "10.0.0.2");
  AnswerSpec gamma;
  gamma.name = u"gamma";
  Receive(gamma, "10.0.0.3");
  ComputerIdentifierPrivateData* moved = engine_->FindKnownComputer(SocketAddress::FromText("10.0.0.3", 0));
  Receive(beta, "10.0.0.3");  // gamma loses its only address
  std::unique_ptr<i_dir::iterator> all(root.list());
  std::vector<std::u16string> names;
  for (bool more = all->ok(); more; more = all->next()) names.push_back(all->name());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"beta"}));
  EXPECT_EQ(all->error().GetCode(), fs_error::kEndOfFile);
  moved->Release();

  std::unique_ptr<i_dir::iterator> first(root.list());
  std::unique_ptr<file_identifier> id(first->id());
  ASSERT_NE(id, nullptr);
  std::unique_ptr<i_dir> computer(root.open_dir_entry(first.get()));
  ASSERT_NE(computer, nullptr);
  EXPECT_EQ(std::u16string(computer->path()), u"alpha");
  std::unique_ptr<i_dir> again(root.open_dir_id(id.get()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(computer->relation(again.get()), 0);
  EXPECT_EQ(root.relation(computer.get()), 1);
  std::unique_ptr<i_dir> reopened(root.open_self());
  EXPECT_EQ(root.relation(reopened.get()), 0);
  ComputerBrowserConfig quiet;
  quiet.client_udp_port = 0xFFFFFFFF;
  ComputerBrowser other(quiet);
  EXPECT_EQ(root.relation(&other), 2);
  std::unique_ptr<i_dir> parent(computer->open_dir(u".."));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(root.relation(parent.get()), 0);
  EXPECT_EQ(root.open_dir(u".."), nullptr);
  EXPECT_EQ(root.error().GetCode(), fs_error::kNotSupported);
  std::unique_ptr<i_dir::iterator> nothing(computer->list());
  EXPECT_EQ(nothing->error().GetCode(), fs_error::kEndOfFile);

  first->next();
  std::unique_ptr<file_identifier> second(first->id());
  EXPECT_LT(root.compare_ids(id.get(), second.get()), 0);
  EXPECT_GT(root.compare_ids(second.get(), id.get()), 0);
  EXPECT_EQ(root.compare_ids(nullptr, nullptr), 0);
  EXPECT_LT(root.compare_ids(nullptr, id.get()), 0);

  // Known by address, never by a name it did not answer from; nothing is sent.
  std::unique_ptr<i_dir::iterator> by_address(root.find(u"10.0.0.1"));
  ASSERT_NE(by_address, nullptr);
  EXPECT_EQ(std::u16string(by_address->name()), u"alpha");
  EXPECT_EQ(root.find(u"10.0.0.77"), nullptr);
  EXPECT_EQ(root.error().GetCode(), fs_error::kNotFound);
  EXPECT_EQ(root.find(u"h\u00e9"), nullptr);
}

TEST_F(EngineTest, NotificationsAreArmedOncePerAnswerAndEndWithTheLastTarget) {
  std::atomic<int> calls{0};
  auto* once = new Counter(&calls, false);
  {
    ComputerBrowser root(engine_);
    root.watch(once);
    once->release();
    Receive({}, "10.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    Receive({}, "10.0.0.2");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);  // not re-armed
    root.rearm_watch();
    Receive({}, "10.0.0.3");
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    root.watch(nullptr);
    EXPECT_FALSE(engine_->NotificationThreadRuns());
  }
  std::atomic<int> rearming_calls{0};
  auto* rearming = new Counter(&rearming_calls, true);
  ComputerBrowser root(engine_);
  root.watch(rearming);
  rearming->release();
  for (int i = 0; i < 3; ++i) {
    Receive({}, "10.0.0.4");
    ASSERT_TRUE(WaitFor([&] { return rearming_calls == i + 1; }));
  }
  EXPECT_TRUE(engine_->NotificationThreadRuns());
  root.watch(nullptr);
  EXPECT_FALSE(engine_->NotificationThreadRuns());
}

}  // namespace
