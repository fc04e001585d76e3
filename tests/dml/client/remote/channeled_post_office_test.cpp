// Channeled remote subscriptions against the test host's scripted ViewManager (versions 2 and 3,
// over its family pipe and its --packet-port): one remote subscriber and one pull loop per
// access point, pulled updates filed by "ChannelID", channel events, failures and teardown.
#include "dml/client/remote/channeled_post_office.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "binding/access_point_impl.h"
#include "binding/pipe_connector.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "dml/channel_keys.h"
#include "dml/client/remote/remote_channel.h"
#include "por/unit_fixtures.h"
#include "por/util/traits.h"
#include "por/unit_value.h"
#include "support/direct_access_point.h"
#include "support/eventually.h"
#include "support/service_host.h"
#include "support/tcp_test_connector.h"

namespace Dml {
namespace Client {
namespace {

using velrun_test::Eventually;

enum class Road { kPipe, kTcp };

// A handler that a test waits on.
class Completion final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    std::lock_guard<std::mutex> hold(mutex_);
    result_ = std::move(result);
    ++calls_;
    changed_.notify_all();
  }
  // The result once it came (at most 20 s); "pending" else.
  std::string Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!changed_.wait_for(hold, std::chrono::seconds(20), [&] { return calls_ > 0; })) return "pending";
    return Code(result_);
  }
  bool Done() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_ > 0;
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  Common::Error Result() {
    std::lock_guard<std::mutex> hold(mutex_);
    return result_;
  }
  static std::string Code(const Common::Error& error) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", error.GetCode());
    return error ? text : "ok";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Common::Error result_;
  int calls_ = 0;
};

// Logs "<name> <event> <DWord of the unit>" into a log shared by several readers, "+ChannelID"
// when the unit still carries that trait.
class Reader final : public ReportReader, public SubscriptionReader {
 public:
  Reader(std::string name, std::vector<std::string>& log, std::mutex& mutex) : name_(std::move(name)), log_(log), mutex_(mutex) {}
  void OnReport(const Por::View::Unit& object) override { Add("report", object); }
  void OnCreated(const Por::View::Unit& object) override { Add("created", object); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit&) override { Add("updated", key); }
  void OnDeleted(const Por::View::Unit& key) override { Add("deleted", key); }

  std::function<void()> on_call;

 private:
  void Add(const char* event, const Por::View::Unit& unit) {
    std::string text = name_ + " " + event + " " + std::to_string(Por::Util::GetUnitValue<uint32_t>(unit));
    if (Por::Util::HasTrait(unit, ChannelIdKey())) text += " +ChannelID";
    {
      std::lock_guard<std::mutex> hold(mutex_);
      log_.push_back(text);
    }
    if (on_call) on_call();
  }

  const std::string name_;
  std::vector<std::string>& log_;
  std::mutex& mutex_;
};

class ChanneledPostOfficeTest : public ::testing::TestWithParam<std::tuple<Road, uint32_t>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Host().Started()) << host.Host().Output();
    // The first subscriber is 7; a pull with nothing scripted waits for its answer.
    host.Settings("view-version " + std::to_string(std::get<1>(GetParam())) + "\nview-id 7\npull-hold 30000\n");
    office = Connect();
    ASSERT_NE(office, nullptr);
  }

  std::unique_ptr<ChanneledRemotePostOffice> Connect() {
    std::unique_ptr<Binding::Connector> connector =
        std::get<0>(GetParam()) == Road::kPipe
            ? Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false)
            : velrun_test::MakeTcpTestConnector(host.Host().Port("packet"));
    std::shared_ptr<Binding::AccessPoint> access_point = Binding::AccessPointImpl::Create(46, std::move(connector), nullptr);
    std::unique_ptr<PostOffice> made = MakeRemotePostOffice(access_point);
    auto* channeled = dynamic_cast<ChanneledRemotePostOffice*>(made.get());
    if (channeled == nullptr) return nullptr;
    made.release();
    return std::unique_ptr<ChanneledRemotePostOffice>(channeled);
  }

  // Subscribes `reader` through `to` and waits for the result.
  std::unique_ptr<Subscription> Subscribe(ChanneledRemotePostOffice& to, Reader& reader, std::string* result = nullptr) {
    std::unique_ptr<Subscription> slot;
    Completion& done = NewCompletion();
    std::shared_ptr<Async::Job> job =
        to.Subscribe(ViewSpec(std::shared_ptr<const Por::View::Unit>(Por::Testing::DW(1)), nullptr), reader, slot, done);
    const std::string code = done.Wait();
    if (result != nullptr) *result = code;
    return slot;
  }

  std::vector<std::string> Calls(const std::string& method) {
    std::vector<std::string> found;
    for (const std::string& call : host.Calls()) {
      if (call.rfind("call " + method + " ", 0) == 0) found.push_back(call);
    }
    return found;
  }
  bool Called(const std::string& line) {
    return Eventually([&] {
      const std::vector<std::string> calls = host.Calls();
      return std::find(calls.begin(), calls.end(), line) != calls.end();
    });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mutex);
    return log;
  }
  Completion& NewCompletion() { return completions.emplace_back(); }
  // Subscribes A and B through the test's post office.
  bool SubscribeBoth() {
    channel_a = Subscribe(*office, a);
    channel_b = Subscribe(*office, b);
    return channel_a && channel_b;
  }
  // Starts a read of `channel` into `reader`; its completion to wait on.
  Completion& StartRead(Subscription& channel, Reader& reader) {
    Completion& done = NewCompletion();
    channel.Read(reader, done);
    return done;
  }
  // A read that must complete inside its call (no job): its result.
  std::string ReadAtOnce(Subscription& channel, Reader& reader) {
    Completion& done = NewCompletion();
    if (channel.Read(reader, done) != nullptr) return "not at once";
    return done.Wait();
  }
  // "pull SUB ..." appended: the held pull of SUB answers it.
  void Pull(uint32_t subscriber, const std::string& items) {
    host.AddSettings("pull " + std::to_string(subscriber) + " " + items + "\n");
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::ServiceHost host;
  std::mutex mutex;
  std::vector<std::string> log;
  Reader a{"A", log, mutex};
  Reader b{"B", log, mutex};
  // Completions that outlive every channel and post office of the test, so that one ending after
  // an assertion cut the test short still calls a live handler.
  std::deque<Completion> completions;
  std::unique_ptr<ChanneledRemotePostOffice> office;
  std::unique_ptr<Subscription> channel_a;
  std::unique_ptr<Subscription> channel_b;
};

INSTANTIATE_TEST_SUITE_P(RoadsAndVersions, ChanneledPostOfficeTest,
                         ::testing::Combine(::testing::Values(Road::kPipe, Road::kTcp), ::testing::Values(2u, 3u)));

TEST_P(ChanneledPostOfficeTest, OneSubscriberAndOnePullLoopServeEveryInterestOfAConnection) {
  host.AddSettings("snapshot DWord(5).End()\n");
  std::unique_ptr<Subscription> first = Subscribe(*office, a);
  std::unique_ptr<Subscription> second = Subscribe(*office, b);
  ASSERT_NE(dynamic_cast<RemoteChannel*>(first.get()), nullptr);
  ASSERT_NE(dynamic_cast<RemoteChannel*>(second.get()), nullptr);
  EXPECT_EQ(static_cast<RemoteChannel&>(*first).Topic().interest, 1u);
  EXPECT_EQ(static_cast<RemoteChannel&>(*second).Topic().interest, 2u);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A report 5", "B report 5"}));

  // A second connection has a subscriber and a pull loop of its own.
  std::unique_ptr<ChanneledRemotePostOffice> other = Connect();
  ASSERT_NE(other, nullptr);
  std::unique_ptr<Subscription> third = Subscribe(*other, a);
  ASSERT_NE(third, nullptr);
  ASSERT_TRUE(Called("call ReadSubscription v2 subscriber=8"));

  EXPECT_EQ(Calls("Subscribe").size(), 2u);
  const std::vector<std::string> interests = Calls("AddInterest");
  ASSERT_EQ(interests.size(), 3u);
  EXPECT_EQ(interests[0].rfind("call AddInterest v2 subscription=7 ", 0), 0u) << interests[0];
  EXPECT_EQ(interests[1].rfind("call AddInterest v2 subscription=7 ", 0), 0u) << interests[1];
  EXPECT_EQ(interests[2].rfind("call AddInterest v2 subscription=8 ", 0), 0u) << interests[2];
  // Every pull is held until answered: one loop per subscriber.
  EXPECT_EQ(Calls("ReadSubscription"),
            (std::vector<std::string>{"call ReadSubscription v2 subscriber=7", "call ReadSubscription v2 subscriber=8"}));
}

TEST_P(ChanneledPostOfficeTest, PulledUpdatesReachTheirChannelsInOrder) {
  ASSERT_TRUE(SubscribeBoth());
  Completion& read_a = NewCompletion();
  Completion& read_b = NewCompletion();
  std::shared_ptr<Async::Job> job_a = channel_a->Read(a, read_a);
  std::shared_ptr<Async::Job> job_b = channel_b->Read(b, read_b);
  ASSERT_NE(job_a, nullptr);
  ASSERT_FALSE(read_a.Done());

  // [A1, A2, B1, A3], then an update without a channel, one with an empty Key, one for interest 3
  // whose channel does not exist yet.
  Pull(7,
       "0 1 DWord(11).End() ; 0 1 DWord(12).End() ; 0 2 DWord(21).End() ; 1 1 DWord(13).End() DWord(99).End() ; "
       "2 - DWord(40).End() ; 0 2 none ; 2 3 DWord(31).End()");
  EXPECT_EQ(read_a.Wait(), "ok");
  EXPECT_EQ(read_b.Wait(), "ok");
  EXPECT_EQ(Log(), (std::vector<std::string>{"A created 11", "A created 12", "B created 21"}));

  // What came after the reads' deliveries waits for the next Read, which completes at once (the
  // next pull starts once the list was filed).
  ASSERT_TRUE(Eventually([&] { return Calls("ReadSubscription").size() == 2; }));
  EXPECT_EQ(ReadAtOnce(*channel_a, a), "ok");
  Reader c("C", log, mutex);
  std::unique_ptr<Subscription> channel_c = Subscribe(*office, c);
  ASSERT_NE(channel_c, nullptr);
  ASSERT_EQ(static_cast<RemoteChannel&>(*channel_c).Topic().interest, 3u);
  Completion& first_of_c = StartRead(*channel_c, c);
  EXPECT_EQ(first_of_c.Wait(), "ok");
  // The update without "ChannelID" is filed under interest 0.
  Reader z("Z", log, mutex);
  std::unique_ptr<RemoteChannel> zero = office->GetDispatcher()->CreateChannel(0);
  Completion& read_zero = StartRead(*zero, z);
  EXPECT_EQ(read_zero.Wait(), "ok");
  EXPECT_EQ(Log(), (std::vector<std::string>{"A created 11", "A created 12", "B created 21", "A updated 13",
                                             "C deleted 31", "Z deleted 40"}));
  // B's pending read took nothing from the empty Key.
  Completion& read_b_again = StartRead(*channel_b, b);
  EXPECT_FALSE(read_b_again.Done());
  zero.reset();
  channel_b.reset();
  EXPECT_EQ(read_b_again.Wait(), "F90002");
}

TEST_P(ChanneledPostOfficeTest, ChannelEventsEndBatchesAndReachTheirChannel) {
  ASSERT_TRUE(SubscribeBoth());

  // A creation notice of another interest ends A's batch: the pending read gets 11 alone.
  Completion& read_a = StartRead(*channel_a, a);
  Pull(7, "0 1 DWord(11).End() ; creation 2 ; 0 1 DWord(12).End()");
  EXPECT_EQ(read_a.Wait(), "ok");
  EXPECT_EQ(Log(), std::vector<std::string>{"A created 11"});
  Completion& cached = StartRead(*channel_a, a);
  EXPECT_EQ(cached.Wait(), "ok");

  // An error notice fails A's pending read (and removes the interest); the read after it fails at
  // once, until the next delivery to A replaces the error.
  Completion& failed = StartRead(*channel_a, a);
  Pull(7, "0 1 DWord(13).End() ; error:FC0022 1");
  EXPECT_EQ(failed.Wait(), "FC0022");
  EXPECT_TRUE(Called("call RemoveInterest v2 subscriber=7 interest=1"));
  EXPECT_EQ(ReadAtOnce(*channel_a, a), "FC0022");
  Pull(7, "0 1 DWord(14).End()");
  ASSERT_TRUE(Eventually([&] {
    Completion& next = NewCompletion();
    channel_a->Read(a, next);
    return next.Wait() == "ok";
  }));

  // A removal notice reaches the existing channel: its pending read ends, with the notice's error.
  Completion& removed = StartRead(*channel_b, b);
  Pull(7, "0 2 DWord(21).End() ; removal:FC0023 2");
  EXPECT_EQ(removed.Wait(), "FC0023");
  EXPECT_EQ(Log(), (std::vector<std::string>{"A created 11", "A created 12", "A created 14"}));
}

TEST_P(ChanneledPostOfficeTest, ASecondPendingReadFailsAndRemovesTheInterest) {
  std::unique_ptr<Subscription> channel = Subscribe(*office, a);
  ASSERT_NE(channel, nullptr);
  Completion& first = NewCompletion();
  Completion& second = NewCompletion();
  std::shared_ptr<Async::Job> pending = channel->Read(a, first);
  EXPECT_EQ(channel->Read(a, second), nullptr);
  EXPECT_EQ(second.Wait(), "FC000C");
  EXPECT_NE(Common::ToUtf8(Common::Error::ToText(second.Result())).find("DML: The operation is already running."),
            std::string::npos);
  EXPECT_TRUE(Called("call RemoveInterest v2 subscriber=7 interest=1"));
  // The first read is still the pending one.
  Pull(7, "0 1 DWord(11).End()");
  EXPECT_EQ(first.Wait(), "ok");
  EXPECT_EQ(Log(), std::vector<std::string>{"A created 11"});

  // A cancelled read receives 0xF90002 once; the interest is removed only once per channel.
  Completion& cancelled = NewCompletion();
  std::shared_ptr<Async::Job> job = channel->Read(a, cancelled);
  ASSERT_NE(job, nullptr);
  job->Cancel();
  job->Cancel();
  EXPECT_EQ(cancelled.Wait(), "F90002");
  // The cancelled read stays the pending one until the next delivery.
  EXPECT_EQ(ReadAtOnce(*channel, a), "FC000C");
  Pull(7, "0 1 DWord(12).End()");
  ASSERT_TRUE(Eventually([&] { return Calls("ReadSubscription").size() == 3; }));
  EXPECT_EQ(ReadAtOnce(*channel, a), "ok");
  EXPECT_EQ(Log(), (std::vector<std::string>{"A created 11", "A created 12"}));
  channel.reset();
  EXPECT_EQ(cancelled.Calls(), 1);
  EXPECT_EQ(Calls("RemoveInterest").size(), 1u);
}

TEST_P(ChanneledPostOfficeTest, AFailedPullFailsEveryLiveChannelAndEveryLaterSubscribe) {
  ASSERT_TRUE(SubscribeBoth());
  Completion& read_a = StartRead(*channel_a, a);
  Completion& read_b = StartRead(*channel_b, b);
  Pull(7, "fail 0xFC0042");
  EXPECT_EQ(read_a.Wait(), "FC0042");
  EXPECT_EQ(read_b.Wait(), "FC0042");
  EXPECT_EQ(ReadAtOnce(*channel_a, a), "FC0042");
  std::string result;
  EXPECT_EQ(Subscribe(*office, a, &result), nullptr);
  EXPECT_EQ(result, "FC0042");
  EXPECT_EQ(Calls("Subscribe").size(), 1u);
  EXPECT_EQ(Calls("AddInterest").size(), 2u);
  EXPECT_EQ(Calls("ReadSubscription").size(), 1u);
}

TEST_P(ChanneledPostOfficeTest, AFailedOrEmptySubscribeIsAskedAgainByTheNextSubscribe) {
  const std::string version = "view-version " + std::to_string(std::get<1>(GetParam())) + "\npull-hold 30000\n";
  host.Settings(version + "fail Subscribe 0xFC0099\n");
  std::string result;
  EXPECT_EQ(Subscribe(*office, a, &result), nullptr);
  EXPECT_EQ(result, "FC0099");
  // The service names subscriber 0: no pull loop starts for it.
  host.Settings(version + "view-id 0\n");
  EXPECT_EQ(Subscribe(*office, a, &result), nullptr);
  EXPECT_EQ(result, "FC0001");
  std::unique_ptr<Subscription> channel = Subscribe(*office, a, &result);
  EXPECT_EQ(result, "ok");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(static_cast<RemoteChannel&>(*channel).Topic().subscriber, 1u);
  ASSERT_TRUE(Called("call ReadSubscription v2 subscriber=1"));
  EXPECT_EQ(Calls("Subscribe").size(), 3u);
  EXPECT_EQ(Calls("ReadSubscription").size(), 1u);
}

TEST_P(ChanneledPostOfficeTest, TheEndOfThePostOfficeEndsItsChannelsAndUnsubscribes) {
  ASSERT_TRUE(SubscribeBoth());
  Completion& read_a = StartRead(*channel_a, a);
  ASSERT_TRUE(Called("call ReadSubscription v2 subscriber=7"));
  // Its pull is held on the service: the end cancels it.
  office.reset();
  EXPECT_EQ(read_a.Wait(), "F90002");
  EXPECT_TRUE(Called("call Unsubscribe v2 subscriber=7"));
  EXPECT_NE(ReadAtOnce(*channel_b, b), "ok");
}

TEST_P(ChanneledPostOfficeTest, ReadersMayEndEverythingFromThePullThread) {
  ASSERT_TRUE(SubscribeBoth());
  // A's reader, on the thread that delivers the pulls, ends the post office and its own channel.
  a.on_call = [&] {
    office.reset();
    channel_a.reset();
  };
  Completion& read_a = StartRead(*channel_a, a);
  Completion& read_b = StartRead(*channel_b, b);
  Pull(7, "0 1 DWord(11).End() ; 0 2 DWord(21).End()");
  // The pulled list is handed out whole; then the subscriber ends and B's channel with it.
  EXPECT_EQ(read_a.Wait(), "ok");
  EXPECT_EQ(read_b.Wait(), "ok");
  EXPECT_TRUE(Called("call Unsubscribe v2 subscriber=7"));
  EXPECT_TRUE(Called("call RemoveInterest v2 subscriber=7 interest=1"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"A created 11", "B created 21"}));
  EXPECT_EQ(ReadAtOnce(*channel_b, b), "FC000B");
}

TEST(MakeRemotePostOfficeTest, TheViewManagersVersionPicksThePostOffice) {
  Core::DispatcherImpl nothing;
  for (const uint32_t version : {0u, 1u, 2u, 3u}) {
    auto access_point = std::make_shared<velrun_test::DirectAccessPoint>(
        std::vector<ServiceManagement::InterfaceInfo>{{271, version, 1, 0}}, velrun_test::RunInProcess(nothing));
    std::unique_ptr<PostOffice> office = MakeRemotePostOffice(access_point);
    EXPECT_EQ(dynamic_cast<ChanneledRemotePostOffice*>(office.get()) != nullptr, version != 1) << version;
    EXPECT_NE(dynamic_cast<RemotePostOffice*>(office.get()), nullptr) << version;
  }
  try {
    MakeRemotePostOffice(nullptr);
    ADD_FAILURE() << "no access point";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFC0017u);
    EXPECT_NE(Common::ToUtf8(Common::Error::ToText(error)).find("DML: Cannot access a disposed object."),
              std::string::npos);
  }
  auto without = std::make_shared<velrun_test::DirectAccessPoint>(std::vector<ServiceManagement::InterfaceInfo>{},
                                                                    velrun_test::RunInProcess(nothing));
  try {
    MakeRemotePostOffice(without);
    ADD_FAILURE() << "no ViewManager";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xAD0001u);
  }
}

}  // namespace
}  // namespace Client
}  // namespace Dml
