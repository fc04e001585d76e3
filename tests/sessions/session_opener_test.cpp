// Logon sessions against the test host: the opener's calls and what it stores, the stamp the
// sessional access point puts on every request (and the plain one does not), the opener's
// failures, and that no value of the credentials reaches an error or a trace.
#include "sessions/session_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "binding/access_point_impl.h"
#include "binding/pipe_connector.h"
#include "binding/service_manager.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/trace_format.h"
#include "common/watchdog.h"
#include "connectivity/operational_context_slot.h"
#include "core/sessions.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_value.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "sessions/remote_session_manager.h"
#include "sessions/sessional_access_point.h"
#include "support/service_host.h"
#include "support/tcp_test_connector.h"

namespace Core {
namespace Sessions {
namespace {

using Por::Construction::InMemoryUnitFactory;

constexpr char kSchema[] = "schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 595:1:1:0\n";
// Values of the credentials that must never show in an error or a trace.
constexpr char kTenant[] = "tenant-7f3a";
constexpr char kPassword[] = "pw-9c1e-secret";

std::string Whole(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

// Credentials holding a tenant id (none when `tenant` is null), a user and a password.
std::shared_ptr<const Por::View::Unit> Credentials(const char16_t* tenant = u"tenant-7f3a") {
  InMemoryUnitFactory& factory = *InMemoryUnitFactory::Instance();
  std::unique_ptr<Por::Construction::Unit> unit = factory.CreateComposite();
  if (tenant != nullptr) Por::Util::AddProperty(*unit, "TenantID", factory.CreateString(tenant), factory);
  Por::Util::AddProperty(*unit, "User", factory.CreateString(u"alice"), factory);
  Por::Util::AddProperty(*unit, "Password", factory.CreateString(u"pw-9c1e-secret"), factory);
  return std::shared_ptr<const Por::View::Unit>(std::move(unit));
}

// A context of the calling thread with the given parameters, while it lives.
class ThreadContext final : public OperationalContext {
 public:
  explicit ThreadContext(Binding::ParametersMap parameters) : parameters_(std::move(parameters)) {
    Connectivity::SetOperationalContext(this, Connectivity::kOperationalContextKind);
  }
  ~ThreadContext() override { Connectivity::SetOperationalContext(nullptr, Connectivity::kOperationalContextKind); }
  void GetParameters(Binding::ParametersMap& map) override { map.insert(parameters_.begin(), parameters_.end()); }

 private:
  Binding::ParametersMap parameters_;
};

// Every traced text, error chain and blob, to look for leaked values.
class TraceText final : public Common::TraceLogic {
 public:
  TraceText() { Common::AddTraceLogic(this); }
  ~TraceText() override { Common::RemoveTraceLogic(this); }

  void TraceMessage(int32_t level, int32_t module, int32_t number, const Common::WChar* text) override {
    Add(Common::ToUtf8(Common::FormatTraceEvent(level, module, number, text)));
  }
  void TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const Common::WChar* text,
                                  const Common::TraceParameter* parameters, size_t count) override {
    std::string all = Common::ToUtf8(Common::FormatTraceEventWithParameters(level, module, number, text, parameters,
                                                                            count));
    for (size_t i = 0; i < count; ++i) {
      const Common::TraceParameter& p = parameters[i];
      if (p.type == Common::TraceParameter::kBlob || p.type == Common::TraceParameter::kBlob2)
        all.append(static_cast<const char*>(p.value.blob.data), p.value.blob.size);
    }
    Add(all);
  }
  void TraceError(int32_t, const Common::Error& error) override { Add(Whole(error)); }

  std::string All() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 private:
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    text_ += text + "\n";
  }
  std::mutex mutex_;
  std::string text_;
};

// Neither the values nor their UTF-16 bytes.
void ExpectNoCredentials(const std::string& text) {
  for (const std::string& value : {std::string(kTenant), std::string(kPassword)}) {
    EXPECT_EQ(text.find(value), std::string::npos) << text;
    std::string wide;
    for (const char c : value) wide += std::string{c, '\0'};
    EXPECT_EQ(text.find(wide), std::string::npos) << text;
  }
}

std::string After(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::string();
  const size_t end = line.find(' ', at + key.size());
  return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

enum class Road { kTcp, kPipe };
void PrintTo(Road road, std::ostream* out) { *out << (road == Road::kTcp ? "TCP" : "pipe"); }

class SessionHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Host().Started()) << host.Host().Output();
    host.Settings(std::string(kSchema) +
                  "tenant-node other Composite().Property('Name').String('elsewhere').End().End()\n"
                  "tenant-node tenant-7f3a Composite().Property('Name').String('first').End().End()\n"
                  "tenant-node tenant-7f3a Composite().Property('Name').String('second').End().End()\n");
  }

  std::shared_ptr<Binding::AccessPoint> Connect() {
    std::unique_ptr<Binding::Connector> connector =
        road == Road::kTcp
            ? velrun_test::MakeTcpTestConnector(host.Host().Port("packet"), 46, 2)
            : Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false);
    std::shared_ptr<Binding::AccessPoint> access_point =
        Binding::AccessPointImpl::Create(46, std::move(connector), nullptr);
    host.ClearCalls();
    return access_point;
  }

  // The error the opener throws; success when it opened a session.
  Common::Error OpenFails(std::shared_ptr<const Por::View::Unit> credentials) {
    try {
      CreateSessionalAccessPoint(Connect(), std::move(credentials), *InMemoryUnitFactory::Instance());
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }

  Road road = Road::kTcp;
  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::ServiceHost host;
};

class SessionOpenerTest : public SessionHostTest, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    road = GetParam();
    SessionHostTest::SetUp();
  }
};

TEST_P(SessionOpenerTest, StoresTheCredentialsAndTheFirstTenantNodeInANewSession) {
  std::shared_ptr<Binding::AccessPoint> plain = Connect();
  const std::shared_ptr<const Por::View::Unit> credentials = Credentials();
  TraceText traces;
  std::shared_ptr<Binding::AccessPoint> sessional =
      CreateSessionalAccessPoint(plain, credentials, *InMemoryUnitFactory::Instance());
  ExpectNoCredentials(traces.All());
  const Common::WString id = static_cast<SessionalAccessPoint&>(*sessional).GetSessionId();
  ASSERT_TRUE(Common::IsGuidText(Common::ToUtf8(id).c_str()));
  const std::string text = Common::ToUtf8(id);
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << text;
  EXPECT_EQ(sessional->GetId(), plain->GetId());

  // The opener's own calls run outside the session.
  const std::vector<std::string> calls = host.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].rfind("call OpenStaticView v2 snapshot=0 pattern=", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find("Qarn::Tenants::HierarchyNode"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find(kTenant), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1], "call OpenSession sessionID=" + Common::ToUtf8(id));
  EXPECT_EQ(calls[2].rfind("call PutSessionObject sessionID=" + Common::ToUtf8(id) + " name=LogonSession data=", 0),
            0u);
  EXPECT_NE(calls[2].find(kPassword), std::string::npos) << calls[2];
  EXPECT_EQ(calls[3].rfind("call PutSessionObject sessionID=" + Common::ToUtf8(id) + " name=LogonTenant data=", 0), 0u);
  for (const std::string& call : calls) EXPECT_EQ(call.find("LogonSessionID="), std::string::npos) << call;

  // What the service keeps, read back through the session manager.
  RemoteSessionManager_Proxy manager(plain);
  const Common::Guid guid = Common::TextToGuid(id);
  SharedUnit tenant, logon;
  ASSERT_FALSE(manager.GetSessionObject(guid, "LogonTenant", tenant));
  ASSERT_NE(tenant, nullptr);
  EXPECT_EQ(Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(*tenant, "Name").GetUnit()), u"first");
  ASSERT_FALSE(manager.GetSessionObject(guid, "LogonSession", logon));
  ASSERT_NE(logon, nullptr);
  EXPECT_EQ(Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(*logon, "Password").GetUnit()),
            u"pw-9c1e-secret");
}

TEST_P(SessionOpenerTest, EveryRequestThroughTheSessionCarriesItsIdAndNoPlainOneDoes) {
  std::shared_ptr<Binding::AccessPoint> plain = Connect();
  std::shared_ptr<Binding::AccessPoint> sessional =
      CreateSessionalAccessPoint(plain, Credentials(), *InMemoryUnitFactory::Instance());
  const std::string id = Common::ToUtf8(static_cast<SessionalAccessPoint&>(*sessional).GetSessionId());
  host.ClearCalls();

  // GetServiceID sends what its output holds: 1000+ through the session, 2000+ around it.
  constexpr int kThreads = 8, kCalls = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ServiceManagement::ServiceManager_Proxy through(sessional), around(plain);
      for (int i = 0; i < kCalls; ++i) {
        uint32_t first = 1000 + t * kCalls + i, second = 2000 + t * kCalls + i;
        if (through.GetServiceID(first) || around.GetServiceID(second)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const std::vector<std::string> calls = host.Calls();
  ASSERT_EQ(calls.size(), 2u * kThreads * kCalls);
  for (const std::string& call : calls) {
    const int sent = std::stoi(After(call, "serviceID="));
    EXPECT_EQ(After(call, "LogonSessionID="), sent < 2000 ? id : "") << call;
  }

  // A null request is the wrapped access point's to refuse.
  Common::Error error;
  std::unique_ptr<JobManagement::Job> job;
  sessional->CreateJob(error, nullptr, job);
  EXPECT_EQ(error.GetCode(), Binding::kErrorNoRequest);
}

TEST_P(SessionOpenerTest, TheSessionManagerKeepsDeletesAndClosesWhatItWasGiven) {
  RemoteSessionManager_Proxy manager(Connect());
  Common::Guid session;
  ASSERT_TRUE(Common::GuidTemplate::Generate(session));
  const SharedUnit stored(InMemoryUnitFactory::Instance()->CreateDWord(7));
  ASSERT_FALSE(manager.OpenSession(session));
  ASSERT_FALSE(manager.PutSessionObject(session, "kept", stored));
  ASSERT_FALSE(manager.PutSessionObject(session, "empty", nullptr));

  // GetSessionObject sends what `data` holds and replaces it with the answer.
  SharedUnit read = stored;
  ASSERT_FALSE(manager.GetSessionObject(session, "empty", read));
  EXPECT_EQ(read, nullptr);
  ASSERT_FALSE(manager.GetSessionObject(session, "kept", read));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Por::Util::GetUnitValue<uint32_t>(*read), 7u);

  ASSERT_FALSE(manager.DeleteSessionObject(session, "kept"));
  ASSERT_FALSE(manager.GetSessionObject(session, "kept", read));
  EXPECT_EQ(read, nullptr);
  ASSERT_FALSE(manager.PutSessionObject(session, "kept", stored));
  ASSERT_FALSE(manager.CloseSession(session));
  ASSERT_FALSE(manager.GetSessionObject(session, "kept", read));
  EXPECT_EQ(read, nullptr);

  const std::string id = Common::GuidTemplate::ToString(session);
  const std::vector<std::string> calls = host.Calls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0], "call OpenSession sessionID=" + id);
  EXPECT_EQ(calls[2], "call PutSessionObject sessionID=" + id + " name=empty data=none");
  EXPECT_NE(calls[3].find(" name=empty data=.DWord(7)"), std::string::npos) << calls[3];
  EXPECT_EQ(calls[5], "call DeleteSessionObject sessionID=" + id + " name=kept");
  EXPECT_EQ(calls[8], "call CloseSession sessionID=" + id);
}

INSTANTIATE_TEST_SUITE_P(Roads, SessionOpenerTest, ::testing::Values(Road::kTcp, Road::kPipe),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::kTcp ? "Tcp" : "Pipe";
                         });

TEST_F(SessionHostTest, FailuresSendNothingAfterThemAndCarryNoCredentials) {
  struct Case {
    const char* name;
    std::string settings;
    std::function<std::shared_ptr<const Por::View::Unit>()> credentials;
    bool in_session;  // the thread's context names a logon session already
    uint32_t code;
    std::vector<std::string> sent;  // the methods the host received, in order
  };
  const std::string nodes = "tenant-node tenant-7f3a Composite().End()\n";
  const Case cases[] = {
      {"session in context", kSchema + nodes, [] { return Credentials(); }, true, kErrorSessionExists, {}},
      {"null credentials", kSchema + nodes, [] { return nullptr; }, false, 0xFA000B, {}},
      {"empty tenant", kSchema + nodes, [] { return Credentials(u""); }, false, kErrorTenantMissing, {}},
      {"no tenant", kSchema + nodes, [] { return Credentials(nullptr); }, false, kErrorTenantMissing, {}},
      {"unknown tenant", kSchema, [] { return Credentials(); }, false, kErrorTenantMissing, {"OpenStaticView"}},
      {"view refused", kSchema + nodes + "fail OpenStaticView 0xFC0007\n", [] { return Credentials(); }, false,
       0xFC0007, {"OpenStaticView"}},
      {"session refused", kSchema + nodes + "fail OpenSession 0x5\n", [] { return Credentials(); }, false, 0x5,
       {"OpenStaticView", "OpenSession"}},
      // The session stays open: nothing closes it.
      {"object refused", kSchema + nodes + "fail PutSessionObject 0x80070005\n", [] { return Credentials(); }, false,
       0x80070005, {"OpenStaticView", "OpenSession", "PutSessionObject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Settings(c.settings);
    TraceText traces;
    Common::Error error;
    {
      std::unique_ptr<ThreadContext> context;
      if (c.in_session) context = std::make_unique<ThreadContext>(Binding::ParametersMap{
                            {"LogonSessionID", u"0123ABCD-89AB-CDEF-0123-456789ABCDEF"}});
      error = OpenFails(c.credentials());
    }
    EXPECT_EQ(error.GetCode(), c.code) << Whole(error);
    std::vector<std::string> sent;
    for (const std::string& call : host.Calls()) sent.push_back(call.substr(5, call.find(' ', 5) - 5));
    EXPECT_EQ(sent, c.sent);
    ExpectNoCredentials(Whole(error));
    ExpectNoCredentials(traces.All());
  }
}

TEST_F(SessionHostTest, AContextWithoutASessionIsNoObstacle) {
  ThreadContext context({{"Other", u"x"}});
  EXPECT_FALSE(OpenFails(Credentials())) << "opened";
}

TEST(TenantNodeSpec, PatternsTheTenantsHierarchyNodeWithoutOptions) {
  const Dml::ViewSpec spec = MakeTenantNodeSpec(u"t-1", *InMemoryUnitFactory::Instance());
  ASSERT_NE(spec.pattern, nullptr);
  EXPECT_EQ(spec.options, nullptr);
  EXPECT_TRUE(Por::Util::HasTraitWithStringValue(*spec.pattern, "Is", u"Qarn::Tenants::HierarchyNode"));
  EXPECT_EQ(Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(*spec.pattern, "ID").GetUnit()), u"t-1");
}

}  // namespace
}  // namespace Sessions
}  // namespace Core
