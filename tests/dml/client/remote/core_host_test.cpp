// The remote post office and object registry against the test host serving a Dml core (--core),
// over its family pipe, its --packet-port and TCP through its agent, with its ViewManager at version 2 (channeled
// subscriptions) and 1 (views): the answers are those of a local database of the same
// configuration, changes reach other connections' subscriptions in commit order, reads of an empty
// subscription are held without holding anything else, and reports honour the remote limit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "async/errors.h"
#include "dml/client/operations/delete_by_pattern.h"
#include "dml/client/options/report_options.h"
#include "dml/client/remote/remote_object_registry.h"
#include "dml/client/remote/remote_post_office.h"
#include "dml/client/remote/remote_test_support.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "support/agent_road.h"
#include "por/unit_fixtures.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"

namespace Dml {
namespace Client {
namespace {

using Por::Testing::Comp;
using Por::Testing::DW;
using Por::Testing::F;
using Por::Testing::Prop;
using Por::Testing::Set;
using Por::Testing::Str;
using Por::Testing::Trait;
using DmlTest::RunSync;
using Owned = Por::Testing::UnitPtr;
using UnitPtrShared = Dml::UnitPtr;
using velrun_test::Completion;
using velrun_test::Eventually;
using velrun_test::OneLine;
using velrun_test::Road;

// Item n: {"ID": Guid(n) key, "n": n, "Group": n % 7, "Name": "item<n>"}, an "Example::Item".
UnitPtrShared Item(uint32_t n, const std::string& name = "") {
  Owned item = DmlTest::KeyedObject(n, {{"Group", DW(n % 7)}});
  Set(*item, "Name", Str(Common::FromUtf8(name.empty() ? "item" + std::to_string(n) : name)));
  Trait(*item, "Is", Str(u"Example::Item"));
  return UnitPtrShared(std::move(item));
}

UnitPtrShared Key(uint32_t n) { return UnitPtrShared(DmlTest::KeyOf(n)); }

// The packed diff that renames item n.
UnitPtrShared Rename(uint32_t n, const std::string& name) {
  return UnitPtrShared(Por::Util::CreatePackedDiff(*Item(n), *Item(n, name), F()));
}

UnitPtrShared Items(std::initializer_list<Prop> more = {}) {
  Owned pattern = Comp(more);
  Trait(*pattern, "Is", Str(u"Example::Item"));
  return UnitPtrShared(std::move(pattern));
}

// A unit's text without the time stamps the stores put in (they differ from store to store).
std::string Text(const Por::View::Unit& unit) {
  Owned copy = Por::Util::CopyUnit(unit, F());
  if (Por::Util::HasProperties(*copy)) Por::Util::RemoveProperty(*copy, "DmlTimeStamp");
  return OneLine(*copy);
}

// Logs "report TEXT", "created TEXT", "updated KEY DIFF", "deleted KEY".
class Log final : public ReportReader, public SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Add("report " + Text(object)); }
  void OnCreated(const Por::View::Unit& object) override { Add("created " + Text(object)); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override {
    Add("updated " + Text(key) + " " + Text(diff));
  }
  void OnDeleted(const Por::View::Unit& key) override { Add("deleted " + Text(key)); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_.size();
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A post office and an editor, remote or local.
struct Side {
  std::shared_ptr<PostOffice> office;
  std::shared_ptr<ObjectRegistry> editor;

  void Create(const UnitPtrShared& object) const {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Register(object, h); }));
  }
  void Update(const UnitPtrShared& key, const UnitPtrShared& patch) const {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Update(key, patch, h); }));
  }
  void Delete(const UnitPtrShared& key) const {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Unregister(key, h); }));
  }
  std::vector<std::string> Report(const ViewSpec& view) const {
    Log log;
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return office->Report(view, log, h); });
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    return log.Lines();
  }
  // Subscribes; the initial report goes to `initial`.
  std::unique_ptr<Subscription> Subscribe(const ViewSpec& view, Log& initial) const {
    std::unique_ptr<Subscription> subscription;
    const Common::Error error =
        RunSync([&](Async::ActionHandler& h) { return office->Subscribe(view, initial, subscription, h); });
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    return subscription;
  }
};

// Reads until `log` holds `count` lines (each read may bring some, or none when the host's wait
// passed); false on a failed read.
bool ReadUntil(Subscription& subscription, Log& log, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (log.Size() < count && std::chrono::steady_clock::now() < deadline) {
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return subscription.Read(log, h); });
    if (error) {
      ADD_FAILURE() << Common::ToUtf8(Common::Error::ToText(error));
      return false;
    }
  }
  return log.Size() >= count;
}

enum class Store { kMemory, kSqlite };
using Setup = std::tuple<Store, int, Road>;  // the core, the ViewManager's version, the road

std::string SetupName(const ::testing::TestParamInfo<Setup>& info) {
  return std::string(std::get<0>(info.param) == Store::kMemory ? "Memory" : "Sqlite") + "V" +
         std::to_string(std::get<1>(info.param)) + velrun_test::RoadText(std::get<2>(info.param));
}

std::string TempFolder() {
  char folder[] = "/tmp/velrun-core-host-XXXXXX";
  return ::mkdtemp(folder) != nullptr ? folder : "/tmp";
}

// The host serving a core of the test's store, and a local database of the same configuration.
class CoreHostTest : public ::testing::TestWithParam<Setup> {
 protected:
  static std::string CoreText(Store store, const std::string& folder, const std::string& name) {
    return store == Store::kMemory ? "in-memory://" : "sqlite-v2://" + folder + "/" + name + ".db";
  }

  // `wait`: how long the host holds a read with nothing to answer.
  explicit CoreHostTest(const char* wait = "300")
      : folder_(TempFolder()), agent_(folder_), host_(HostArguments(wait)) {
    host_.Settings("view-version " + std::to_string(std::get<1>(GetParam())) + "\n");
  }
  ~CoreHostTest() override {
    local_ = LocalDatabase();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void SetUp() override {
    ASSERT_TRUE(host_.Host().Started()) << host_.Host().Output();
    // After the host started, which must not inherit them.
    if (std::get<2>(GetParam()) == Road::kAgent) switches_ = agent_.Switch();
  }

  std::vector<std::string> HostArguments(const char* wait) const {
    std::vector<std::string> arguments{"--core", CoreText(std::get<0>(GetParam()), folder_, "host"), "--update-wait",
                                       wait};
    if (std::get<2>(GetParam()) == Road::kAgent) {
      for (const std::string& argument : agent_.HostArguments()) arguments.push_back(argument);
    }
    return arguments;
  }
  std::shared_ptr<Binding::AccessPoint> Connect() {
    switch (std::get<2>(GetParam())) {
      case Road::kPipe:
        return Binding::AccessPointImpl::Create(
            46, Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false), nullptr);
      case Road::kTcp:
        return Binding::AccessPointImpl::Create(46, velrun_test::MakeTcpTestConnector(host_.Host().Port("packet")),
                                                nullptr);
      case Road::kAgent:
        break;
    }
    // The agent serves the Dml of family 35.
    Common::Error error;
    std::shared_ptr<Binding::AccessPoint> access_point = agent_.Connect(host_.Host().Port("session"), 35, error);
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    return access_point;
  }
  Side Remote() {
    std::shared_ptr<Binding::AccessPoint> access_point = Connect();
    return Side{std::shared_ptr<PostOffice>(MakeRemotePostOffice(access_point)),
                std::shared_ptr<ObjectRegistry>(MakeRemoteObjectRegistry(access_point, F()))};
  }
  Side Local() {
    local_ = OpenLocalDatabase(Common::FromUtf8(CoreText(std::get<0>(GetParam()), folder_, "local")), F());
    return Side{local_.post_office, local_.editor};
  }
  bool Recorded(const std::string& wanted) const {
    std::ifstream record(host_.RecordPath());
    for (std::string line; std::getline(record, line);)
      if (line == wanted) return true;
    return false;
  }
  std::vector<std::string> CallsOf(const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& call : host_.Calls())
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    return found;
  }

  TestSupport::Watchdog watchdog_{std::chrono::seconds(400)};
  std::string folder_;
  velrun_test::AgentRoad agent_;
  velrun_test::ServiceHost host_;
  std::unique_ptr<velrun_test::AgentRoad::Switches> switches_;
  LocalDatabase local_;
};

INSTANTIATE_TEST_SUITE_P(Cores, CoreHostTest,
                         ::testing::Combine(::testing::Values(Store::kMemory, Store::kSqlite), ::testing::Values(2, 1),
                                            ::testing::Values(Road::kPipe, Road::kTcp, Road::kAgent)),
                         SetupName);

TEST_P(CoreHostTest, RemoteAnswersAreThoseOfALocalDatabase) {
  const Side remote = Remote();
  const Side local = Local();
  for (uint32_t n = 1; n <= 300; ++n) {
    remote.Create(Item(n));
    local.Create(Item(n));
    if (HasFatalFailure()) return;
  }

  Owned sorted = F().CreateComposite();
  ReportOptions::AddDescendingSort(*sorted, *Comp({{"n", DW(0)}}), F());
  ReportOptions::SetLimit(*sorted, 25, F());
  const struct {
    const char* what;
    ViewSpec view;
  } reports[] = {
      {"all", ViewSpec(Items(), nullptr)},
      {"one group", ViewSpec(Items({{"Group", DW(3)}}), nullptr)},
      {"by n descending, 25", ViewSpec(Items(), UnitPtrShared(std::move(sorted)))},
      {"a counter", ViewSpec(Items({{"Group", DW(5)}}), UnitPtrShared(DmlTest::CounterOptions()))},
  };
  for (const auto& report : reports) {
    SCOPED_TRACE(report.what);
    const std::vector<std::string> expected = local.Report(report.view);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(remote.Report(report.view), expected);
  }

  // The host notes the size of each report's request and reply.
  std::ifstream record(host_.RecordPath());
  std::string line;
  int sized = 0;
  while (std::getline(record, line)) {
    unsigned request = 0, reply = 0;
    if (std::sscanf(line.c_str(), "bytes OpenStaticView request=%u reply=%u", &request, &reply) == 2 && request > 0 &&
        reply > 0)
      ++sized;
  }
  EXPECT_EQ(sized, 4);
  // The road the host saw: its agent's session, or its family pipe's channels.
  const Road road = std::get<2>(GetParam());
  EXPECT_EQ(Recorded("session"), road == Road::kAgent);
  EXPECT_EQ(Recorded("pipe channel"), road == Road::kPipe);

  // A subscription: its initial report, then the changes of both stores' editors, alike.
  const ViewSpec group(Items({{"Group", DW(3)}}), nullptr);
  Log remote_initial, local_initial;
  std::unique_ptr<Subscription> remote_subscription = remote.Subscribe(group, remote_initial);
  std::unique_ptr<Subscription> local_subscription = local.Subscribe(group, local_initial);
  ASSERT_TRUE(remote_subscription && local_subscription);
  EXPECT_EQ(remote_initial.Lines(), local_initial.Lines());
  EXPECT_EQ(remote_initial.Size(), 43u);
  for (const Side* side : {&remote, &local}) {
    side->Create(Item(1001));  // group 0: not seen
    side->Create(Item(1004));  // group 3
    side->Update(Key(3), Rename(3, "three"));
    side->Update(Key(4), Rename(4, "four"));  // group 4: not seen
    side->Delete(Key(10));
  }
  Log remote_changes, local_changes;
  ASSERT_TRUE(ReadUntil(*local_subscription, local_changes, 3));
  ASSERT_TRUE(ReadUntil(*remote_subscription, remote_changes, 3)) << ::testing::PrintToString(remote_changes.Lines())
                                                                  << ::testing::PrintToString(local_changes.Lines());
  EXPECT_EQ(remote_changes.Lines(), local_changes.Lines());
  ASSERT_EQ(remote_changes.Size(), 3u);
  EXPECT_EQ(remote_changes.Lines()[0].rfind("created ", 0), 0u);
  EXPECT_EQ(remote_changes.Lines()[1].rfind("updated ", 0), 0u);
  EXPECT_EQ(remote_changes.Lines()[2].rfind("deleted ", 0), 0u);
  local_subscription.reset();
  remote_subscription.reset();
}

TEST_P(CoreHostTest, ChangesOfOneConnectionReachAnothersSubscriptionInCommitOrder) {
  const Side writer = Remote();
  const Side reader = Remote();
  Log initial;
  std::unique_ptr<Subscription> subscription = reader.Subscribe(ViewSpec(Items(), nullptr), initial);
  ASSERT_TRUE(subscription);
  EXPECT_EQ(initial.Size(), 0u);

  std::vector<std::string> expected;
  Log changes;
  // Reads run on their own thread while the writer commits.
  std::atomic<bool> read_ok{false};
  std::thread reading([&] { read_ok = ReadUntil(*subscription, changes, 40); });
  for (uint32_t n = 1; n <= 20; ++n) writer.Create(Item(n));
  for (uint32_t n = 1; n <= 10; ++n) writer.Update(Key(n), Rename(n, "renamed"));
  for (uint32_t n = 11; n <= 20; ++n) writer.Delete(Key(n));
  reading.join();
  ASSERT_TRUE(read_ok);
  const std::vector<std::string> lines = changes.Lines();
  ASSERT_EQ(lines.size(), 40u);
  for (uint32_t n = 1; n <= 20; ++n) EXPECT_EQ(lines[n - 1], "created " + Text(*Item(n)));
  for (uint32_t n = 1; n <= 10; ++n) {
    EXPECT_EQ(lines[19 + n].rfind("updated " + Text(*Key(n)) + " ", 0), 0u) << lines[19 + n];
    EXPECT_NE(lines[19 + n].find("renamed"), std::string::npos) << lines[19 + n];
  }
  for (uint32_t n = 11; n <= 20; ++n) EXPECT_EQ(lines[19 + n], "deleted " + Text(*Key(n)));

  // The subscription's end closes its view (or its interest) on the host.
  subscription.reset();
  EXPECT_TRUE(Eventually([&] {
    return !CallsOf(std::get<1>(GetParam()) == 1 ? "call CloseView" : "call RemoveInterest").empty();
  }));
}

TEST_P(CoreHostTest, AReadWithNothingToReadIsHeldWithoutHoldingOtherCalls) {
  const Side remote = Remote();
  Log initial;
  std::unique_ptr<Subscription> subscription = remote.Subscribe(ViewSpec(Items(), nullptr), initial);
  ASSERT_TRUE(subscription);

  // A view's read with no change to read answers nothing once the wait passed. (A channel's read
  // waits for its own changes while the pulls under it are answered empty.)
  if (std::get<1>(GetParam()) == 1) {
    Log nothing;
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(nothing, h); }));
    EXPECT_EQ(nothing.Size(), 0u);
  }

  // While a read waits, the same connection reports and writes; the write ends the read.
  Completion read;
  Log changes;
  const std::shared_ptr<Async::Job> reading = subscription->Read(changes, read);
  EXPECT_EQ(remote.Report(ViewSpec(Items(), nullptr)).size(), 0u);
  remote.Create(Item(7));
  ASSERT_FALSE(read.Wait());
  // The host's wait may have passed before the change.
  if (changes.Size() == 0) {
    ASSERT_TRUE(ReadUntil(*subscription, changes, 1));
  }
  EXPECT_EQ(changes.Lines(), std::vector<std::string>{"created " + Text(*Item(7))});
}

// A host that holds reads for a minute.
class CoreHostHeldTest : public CoreHostTest {
 protected:
  CoreHostHeldTest() : CoreHostTest("60000") {}
};

INSTANTIATE_TEST_SUITE_P(Cores, CoreHostHeldTest,
                         ::testing::Values(Setup{Store::kMemory, 1, Road::kPipe}, Setup{Store::kMemory, 1, Road::kTcp},
                                           Setup{Store::kMemory, 2, Road::kPipe}, Setup{Store::kMemory, 2, Road::kAgent}),
                         SetupName);

// A cancelled read of a view ends at once and closes its view; a subscriber's held pull ends with
// its post office. Neither waits for the host's minute.
TEST_P(CoreHostHeldTest, AHeldReadEndsWithItsCancelOrItsSubscriber) {
  std::shared_ptr<Binding::AccessPoint> access_point = Connect();
  std::unique_ptr<PostOffice> office = MakeRemotePostOffice(access_point);
  Log initial;
  std::unique_ptr<Subscription> subscription;
  ASSERT_FALSE(RunSync(
      [&](Async::ActionHandler& h) { return office->Subscribe(ViewSpec(Items(), nullptr), initial, subscription, h); }));
  const bool views = std::get<1>(GetParam()) == 1;
  Completion read;
  Log changes;
  std::shared_ptr<Async::Job> reading = subscription->Read(changes, read);
  const std::string held = views ? "call AcquireUpdates" : "call ReadSubscription";
  ASSERT_TRUE(Eventually([&] { return !CallsOf(held).empty(); }));
  const auto started = std::chrono::steady_clock::now();
  if (views) {
    reading->Cancel();
    EXPECT_EQ(read.Wait().GetCode(), Async::kErrorCancelled);
    EXPECT_TRUE(Eventually([&] { return !CallsOf("call CloseView").empty(); }));
  } else {
    reading.reset();
    subscription.reset();
    office.reset();
    EXPECT_TRUE(Eventually([&] { return !CallsOf("call Unsubscribe").empty(); }));
  }
  // The host let go of the held call: another call on a fresh connection is answered.
  EXPECT_EQ(Remote().Report(ViewSpec(Items(), nullptr)).size(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  subscription.reset();
  office.reset();
}

// Many objects: the remote limit of reports, and edits by pattern that state theirs.
class CoreHostLimitTest : public CoreHostTest {};

INSTANTIATE_TEST_SUITE_P(Cores, CoreHostLimitTest,
                         ::testing::Values(Setup{Store::kMemory, 2, Road::kPipe}, Setup{Store::kSqlite, 1, Road::kTcp},
                                           Setup{Store::kMemory, 2, Road::kAgent}),
                         SetupName);

TEST_P(CoreHostLimitTest, ReportsStopAtTheDefaultLimitAndEditsByPatternReachEveryObject) {
  const Side remote = Remote();
  constexpr uint32_t kCount = 2100;
  for (uint32_t n = 1; n <= kCount; ++n) {
    remote.Create(Item(n, "x"));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(remote.Report(ViewSpec(Items(), nullptr)).size(), 2000u);
  EXPECT_EQ(remote.Report(ViewSpec(Items(), UnitPtrShared(Comp({{"LimitOptions", DW(5000)}})))).size(), kCount);

  // Update by pattern: a report that states its limit, then an update of each object it read.
  const ViewSpec stated = ReportOptions::WithLimitStated(ViewSpec(Items({{"Name", Str(u"x")}}), nullptr), F());
  const std::vector<std::string> matches = remote.Report(stated);
  ASSERT_EQ(matches.size(), kCount);
  for (uint32_t n = 1; n <= kCount; ++n) {
    remote.Update(Key(n), Rename(n, "y"));
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(remote.Report(ViewSpec(Items({{"Name", Str(u"y")}}), UnitPtrShared(Comp({{"LimitOptions", DW(5000)}}))))
                .size(),
            kCount);

  // Delete by pattern counts and deletes through the same two services.
  const Common::Error deleted = RunSync([&](Async::ActionHandler& h) {
    return DeleteByPattern::Run(ViewSpec(Items({{"Name", Str(u"y")}}), nullptr), *remote.office, *remote.editor, F(),
                                h);
  });
  ASSERT_FALSE(deleted) << Common::ToUtf8(Common::Error::ToText(deleted));
  EXPECT_EQ(remote.Report(ViewSpec(Items(), UnitPtrShared(Comp({{"LimitOptions", DW(5000)}})))).size(), 0u);
}

// Four clients at once, each writing, reporting and following its own group.
TEST_P(CoreHostLimitTest, FourClientsAtOnce) {
  constexpr uint32_t kClients = 4;
  constexpr uint32_t kEach = 30;
  std::vector<std::thread> clients;
  std::vector<std::vector<std::string>> seen(kClients);
  std::vector<size_t> reported(kClients);
  for (uint32_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const Side side = Remote();
      Log initial, changes;
      // Group c holds the objects n with n % 7 == c.
      std::unique_ptr<Subscription> subscription = side.Subscribe(ViewSpec(Items({{"Group", DW(c)}}), nullptr), initial);
      if (!subscription) return;
      std::vector<std::string> expected;
      for (uint32_t i = 0; i < kEach; ++i) {
        const uint32_t n = c + 7 * (i + 1);
        side.Create(Item(n));
        expected.push_back("created " + Text(*Item(n)));
      }
      if (!ReadUntil(*subscription, changes, kEach)) return;
      seen[c] = changes.Lines();
      reported[c] = side.Report(ViewSpec(Items({{"Group", DW(c)}}), nullptr)).size();
      EXPECT_EQ(seen[c], expected) << "client " << c;
    });
  }
  for (std::thread& client : clients) client.join();
  for (uint32_t c = 0; c < kClients; ++c) {
    EXPECT_EQ(seen[c].size(), kEach) << "client " << c;
    EXPECT_EQ(reported[c], kEach) << "client " << c;
  }
}

}  // namespace
}  // namespace Client
}  // namespace Dml
