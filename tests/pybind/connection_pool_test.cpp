// The connection registry over access-point doubles: opens, the three ends of a connection (its
// owner's close, the peer's, the runtime's shutdown) with their close errors and messages, the
// messengers by service flag, and closes racing each other and the getters.
#include "pybind/connectivity/connection_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/message_queue.h"
#include "pycommon/error_codes.h"
#include "python_env.h"
#include "support/eventually.h"

namespace PyBind {
namespace {

Common::Guid Id(uint32_t n = 0) {
  Common::Guid guid;
  EXPECT_TRUE(Common::Guid::Parse(guid, "0123ABCD-0000-1111-2222-333344445555"));
  guid.data1 += n;
  return guid;
}

template <class F>
Common::Error ErrorOf(F f) {
  try {
    f();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

// What a test plays of a connection's reader thread: the notices of one access point, serialised
// with the access point's end (after which they reach nobody), as a real access point does.
class Link {
 public:
  explicit Link(Binding::AccessPoint::StatusHandler* handler) : handler_(handler) {}
  void Closed() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (handler_ != nullptr) handler_->OnClosed(nullptr);
  }
  void Failed(const Common::Error& error) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (handler_ != nullptr) handler_->OnError(nullptr, error);
  }
  void Detach() {
    std::lock_guard<std::mutex> hold(mutex_);
    handler_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Binding::AccessPoint::StatusHandler* handler_;
};

// An access point to nothing: what a service reported of the user, and, as a real one does, an
// OnClosed to its handler when it goes.
class DoubleAccessPoint final : public Binding::AccessPoint {
 public:
  explicit DoubleAccessPoint(std::shared_ptr<Link> link) : link_(std::move(link)) { user_.Name = u"alice"; }
  ~DoubleAccessPoint() override {
    link_->Closed();
    link_->Detach();
  }

  void CreateJob(Common::Error& error, std::unique_ptr<Binding::Request>, std::unique_ptr<JobManagement::Job>&) override {
    error = Common::Error::Create(Common::LineTag(), 0xAD000E);
  }
  const Core::User& GetConnectedUser() override { return user_; }
  uint32_t GetId() override { return 1; }
  uint32_t GetComponentId() override { return 35; }
  void GetConnectorInfo(Binding::ConnectorInfo& info) override { info = Binding::ConnectorInfo(); }
  void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) override {
    error = Common::Error();
    out.clear();
  }
  void GetInterfaceVersion(Common::Error& error, uint32_t, uint32_t&, uint32_t&) override {
    error = Common::Error::Create(Common::LineTag(), 0xAD0001);
  }
  std::unique_ptr<Binding::ServerRole> CreateAccessControl() override { return nullptr; }

 private:
  std::shared_ptr<Link> link_;
  Core::User user_;
};

// Protocol 35 offers every service, 46 the Dml service alone; the links of the access points made
// are kept, so a test can play the reader thread's notices.
class DoubleProtocols final : public ConnectionProtocols {
 public:
  uint32_t FindByName(const std::string&) const override { return 35; }
  std::string GetName(uint32_t id) const override { return id == 35 ? "zoq" : "dml"; }
  uint32_t GetServiceFlags(uint32_t id) const override {
    if (id != 35 && id != 46) throw Common::Error::Create(Common::LineTag(), kErrorUnknownProtocol);
    return id == 35 ? 0x107u : 0x1u;
  }
  std::unique_ptr<Binding::AccessPoint> CreateLocalAccessPoint(
      uint32_t, Binding::AccessPoint::StatusHandler& handler) const override {
    std::lock_guard<std::mutex> hold(mutex);
    ++made;
    if (on_make) on_make(handler);
    if (fail) throw Common::Error::Create(Common::LineTag(), 0xAD0003);
    links.push_back(std::make_shared<Link>(&handler));
    return std::make_unique<DoubleAccessPoint>(links.back());
  }
  std::unique_ptr<Binding::AccessPoint> CreateRemoteAccessPoint(
      uint32_t id, const Binding::ConnectionTarget&, Binding::AccessPoint::StatusHandler& handler) const override {
    return CreateLocalAccessPoint(id, handler);
  }
  std::shared_ptr<Link> Last() const {
    std::lock_guard<std::mutex> hold(mutex);
    return links.back();
  }

  mutable std::mutex mutex;
  mutable int made = 0;
  mutable std::vector<std::shared_ptr<Link>> links;
  bool fail = false;
  std::function<void(Binding::AccessPoint::StatusHandler&)> on_make;
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureInterpreter();
    queue_object = test::Eval("velrun.common.Queue(size_limit=None)");
    queue = ExtractMessageQueue(0, queue_object);
  }
  // As the runtime does: a connection's cached proxies hold it until its close.
  void TearDown() override { pool->Shutdown(); }

  ConnectionInfo Open(uint32_t n = 0, uint32_t protocol = 35) {
    ConnectionParameters parameters;
    parameters.protocol_id = protocol;
    parameters.queue_messenger_id = queue->GetMessengerId();
    parameters.connection_id = Id(n);
    return pool->ConnectLocal(parameters, nullptr);
  }
  // The connectivity messages taken from the queue, by their status codes.
  std::vector<uint32_t> Messages() {
    std::vector<uint32_t> codes;
    for (const MessagePtr& message : queue->TakeAll()) {
      EXPECT_EQ(message->GetTypeId(), static_cast<uint32_t>(kMessageConnectivity));
      const Error& status = boost::python::extract<const Error&>(message->GetAttribute(boost::python::str("status")));
      codes.push_back(status.error.GetCode());
    }
    return codes;
  }
  // The connectivity messages once `count` have come (at most 10 s): a close sets its event before
  // it posts its message, and the peer's close runs on a worker.
  std::vector<uint32_t> Messages(size_t count) {
    std::vector<uint32_t> codes;
    velrun_test::Eventually([&] {
      for (const uint32_t code : Messages()) codes.push_back(code);
      return codes.size() >= count;
    });
    return codes;
  }
  static bool Closed(const ConnectionInfo& info) { return info.closed_event->TimedWait(0); }

  std::shared_ptr<DoubleProtocols> protocols = std::make_shared<DoubleProtocols>();
  std::shared_ptr<ConnectionPoolComponent> pool = std::make_shared<ConnectionPoolComponent>(protocols);
  boost::python::object queue_object;
  std::shared_ptr<MessageQueue> queue;
};

TEST_F(ConnectionPoolTest, ADuplicateIdFailsBeforeAnythingIsOpened) {
  const ConnectionInfo info = Open();
  EXPECT_EQ(info.connected_user.Name, u"alice");
  EXPECT_EQ(info.service_flags, 0x107u);
  EXPECT_FALSE(Closed(info));
  const Common::Error twice = ErrorOf([&] { Open(); });
  EXPECT_EQ(twice.GetCode(), kErrorConnectionExists);
  EXPECT_EQ(test::TextOf(twice), "Connection '0123ABCD-0000-1111-2222-333344445555' already exists.");
  EXPECT_EQ(protocols->made, 1);
  EXPECT_FALSE(Closed(info));

  // An open that fails leaves the id free; an unknown protocol fails before the reservation.
  EXPECT_EQ(ErrorOf([&] { Open(1, 7); }).GetCode(), kErrorUnknownProtocol);
  protocols->fail = true;
  EXPECT_EQ(ErrorOf([&] { Open(1); }).GetCode(), 0xAD0003u);
  protocols->fail = false;
  EXPECT_FALSE(Closed(Open(1)));
}

TEST_F(ConnectionPoolTest, CloseEndsTheConnectionOnceWithOneMessage) {
  const ConnectionInfo info = Open();
  std::shared_ptr<ProtectedStorageFacade> storage = pool->GetProtectedStorage(Id());
  pool->Close(Id());
  EXPECT_TRUE(Closed(info));
  EXPECT_EQ(info.close_error->GetCode(), kErrorClosedByRequest);
  EXPECT_EQ(test::TextOf(*info.close_error), "Connection is closed by explicit request.");
  EXPECT_EQ(Messages(), std::vector<uint32_t>{kErrorClosedByRequest});
  EXPECT_EQ(ErrorOf([&] { pool->GetPostOffice(Id()); }).GetCode(), kErrorNoConnection);
  EXPECT_EQ(ErrorOf([&] { storage->ResolveUserName(u"t"); }).GetCode(), kErrorClosedConnection);

  // A second close, and the notice the dropped access point gave, change nothing.
  pool->Close(Id());
  pool->CloseByRemote(Id(), Common::Error::Create(Common::LineTag(), 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(info.close_error->GetCode(), kErrorClosedByRequest);
}

TEST_F(ConnectionPoolTest, ThePeersEndClosesWithItsReason) {
  const ConnectionInfo closed = Open(0);
  const ConnectionInfo failed = Open(1);
  protocols->links[0]->Closed();
  protocols->links[1]->Failed(Common::Error::Create(Common::LineTag(), 0xAD0004));
  ASSERT_TRUE(velrun_test::Eventually([&] { return Closed(closed) && Closed(failed); }));
  EXPECT_EQ(closed.close_error->GetCode(), kErrorRemotePeerShutdown);
  EXPECT_EQ(test::TextOf(*closed.close_error), "Remote peer shutdown.");
  EXPECT_EQ(failed.close_error->GetCode(), kErrorConnectivity);
  EXPECT_EQ(failed.close_error->GetCause().GetCode(), 0xAD0004u);
  std::vector<uint32_t> codes = Messages(2);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<uint32_t>{kErrorConnectivity, kErrorRemotePeerShutdown}));
  EXPECT_EQ(ErrorOf([&] { pool->GetProtectedStorage(Id()); }).GetCode(), kErrorNoConnection);
}

TEST_F(ConnectionPoolTest, MessengersFollowTheProtocolsServices) {
  Open(0, 46);
  const Common::Error none = ErrorOf([&] { pool->GetProtectedStorage(Id()); });
  EXPECT_EQ(none.GetCode(), kErrorNoProtectedStorage);
  EXPECT_EQ(test::TextOf(none), "Underlying connection '0123ABCD-0000-1111-2222-333344445555' does not support "
                                "functionality of Protected Storage.");
  const Common::Error no_tree = ErrorOf([&] { pool->GetQarnProvider(Id()); });
  EXPECT_EQ(no_tree.GetCode(), kErrorNoQarnService);
  EXPECT_EQ(test::TextOf(no_tree),
            "Underlying connection '0123ABCD-0000-1111-2222-333344445555' does not support QARN functionality.");
  Open(1);
  EXPECT_NE(pool->GetProtectedStorage(Id(1)), pool->GetProtectedStorage(Id(1)));
  EXPECT_EQ(ErrorOf([&] { pool->GetProtectedStorage(Id(2)); }).GetCode(), kErrorNoConnection);
  EXPECT_EQ(ErrorOf([&] { pool->GetQarnProvider(Id(2)); }).GetCode(), kErrorNoConnection);
}

TEST_F(ConnectionPoolTest, APeerLostWhileTheOpenRunsClosesTheConnectionOnceRegistered) {
  protocols->on_make = [](Binding::AccessPoint::StatusHandler& handler) { handler.OnClosed(nullptr); };
  const ConnectionInfo info = Open();
  ASSERT_TRUE(velrun_test::Eventually([&] { return Closed(info); }));
  EXPECT_EQ(info.close_error->GetCode(), kErrorRemotePeerShutdown);
  EXPECT_EQ(Messages(1), std::vector<uint32_t>{kErrorRemotePeerShutdown});
  protocols->on_make = nullptr;
  EXPECT_FALSE(Closed(Open()));  // the id is free again
}

// A notice reports only while its handler is armed, and only for the open that made it.
TEST_F(ConnectionPoolTest, NoticesOfADisarmedHandlerOrOfAnEarlierOpenChangeNothing) {
  const ConnectionInfo info = Open();
  ConnectionStatusHandler disarmed(Id(), info.serial, pool);
  EXPECT_TRUE(disarmed.Disarm());
  EXPECT_FALSE(disarmed.Disarm());
  disarmed.OnClosed(nullptr);
  ConnectionStatusHandler earlier(Id(), info.serial + 1, pool);
  earlier.OnClosed(nullptr);
  pool->CloseOpened(Id(), info.serial + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Closed(info));
  ConnectionStatusHandler same(Id(), info.serial, pool);
  same.OnClosed(nullptr);
  ASSERT_TRUE(velrun_test::Eventually([&] { return Closed(info); }));
  EXPECT_EQ(Messages(1), std::vector<uint32_t>{kErrorRemotePeerShutdown});
}

TEST_F(ConnectionPoolTest, ShutdownClosesEveryConnectionWithoutMessages) {
  const ConnectionInfo a = Open(0);
  const ConnectionInfo b = Open(1);
  pool->Shutdown();
  EXPECT_TRUE(Closed(a) && Closed(b));
  EXPECT_EQ(a.close_error->GetCode(), kErrorLocalPeerShutdown);
  EXPECT_EQ(test::TextOf(*a.close_error), "Local peer shutdown.");
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(ErrorOf([&] { Open(2); }).GetCode(), kErrorLocalPeerShutdown);

  // An open whose service answered while the runtime shut down is closed, not left open.
  auto late = std::make_shared<ConnectionPoolComponent>(protocols);
  protocols->on_make = [&](Binding::AccessPoint::StatusHandler&) { late->Shutdown(); };
  ConnectionParameters parameters;
  parameters.protocol_id = 35;
  parameters.connection_id = Id(3);
  EXPECT_EQ(ErrorOf([&] { late->ConnectLocal(parameters, nullptr); }).GetCode(), kErrorLocalPeerShutdown);
  protocols->on_make = nullptr;
}

TEST_F(ConnectionPoolTest, ADescriptorRefusesRequestsOnceClosed) {
  // What a proxy that outlived the close (held by a job still finishing) would send through it.
  ConnectionParameters parameters;
  parameters.connection_id = Id();
  auto link = std::make_shared<Link>(nullptr);
  ConnectionStatusHandler handler(Id(), 1, pool);
  auto descriptor =
      std::make_shared<ConnectionDescriptor>(parameters, 0x107u, std::make_shared<DoubleAccessPoint>(link), handler);
  auto send = [&] {
    Common::Error error;
    std::unique_ptr<JobManagement::Job> job;
    descriptor->CreateJob(error, nullptr, job);
    return error;
  };
  EXPECT_EQ(send().GetCode(), 0xAD000Eu);  // the access point's own answer
  descriptor->Close(Common::Error::Create(Common::LineTag(), kErrorClosedByRequest), true, true);
  const Common::Error refused = send();
  EXPECT_EQ(refused.GetCode(), kErrorClosedConnection);
  EXPECT_EQ(refused.GetCause().GetCode(), kErrorClosedByRequest);
}

TEST(ConnectionProtocolsTest, LocalAccessPointsOfUnknownProtocols) {
  test::EnsureInterpreter();
  RuntimeHolder runtime(0x1234);
  std::shared_ptr<ConnectionProtocols> protocols = QueryRuntimeComponent<ConnectionProtocols>(runtime, 1);
  struct : Binding::AccessPoint::StatusHandler {
    void OnConnected(Binding::AccessPoint*) override {}
    void OnClosed(Binding::AccessPoint*) override {}
    void OnError(Binding::AccessPoint*, const Common::Error&) override {}
    Binding::CredentialsProvider* GetCredentialsProvider() override { return nullptr; }
    Binding::ConnectContext* GetConnectContext() override { return nullptr; }
  } handler;
  const Common::Error unknown = ErrorOf([&] { protocols->CreateLocalAccessPoint(99, handler); });
  EXPECT_EQ(unknown.GetCode(), kErrorProtocolNotSupported);
  EXPECT_EQ(test::TextOf(unknown), "Connection protocol '99' is not supported.");
}

// A close racing the peer's while four threads make messengers: one close, one message, and each
// getter either made its messenger or failed as a closed connection does. (ThreadSanitizer too.)
TEST_F(ConnectionPoolTest, ACloseRacingThePeersWhileGettersRun) {
  for (uint32_t round = 0; round < 20; ++round) {
    const ConnectionInfo info = Open(round);
    std::shared_ptr<Link> link = protocols->Last();
    std::atomic<bool> go{false};
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, round] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) {
          try {
            pool->GetProtectedStorage(Id(round));
            ++made;
          } catch (const Common::Error& error) {
            const uint32_t code = error.GetCode();
            EXPECT_TRUE(code == kErrorNoConnection || code == kErrorClosedConnection) << std::hex << code;
            if (code == kErrorClosedConnection) {
              EXPECT_NE(error.GetCause().GetCode(), 0u);
            }
          }
        }
      });
    }
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      link->Closed();
    });
    go = true;
    pool->Close(Id(round));
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(Closed(info));
    const std::vector<uint32_t> codes = Messages(1);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], info.close_error->GetCode());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a second message would come by now
    EXPECT_TRUE(Messages().empty());
  }
}

}  // namespace
}  // namespace PyBind
