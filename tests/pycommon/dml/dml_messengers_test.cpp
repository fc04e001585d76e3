#include "pycommon/dml/dml_messengers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/sync.h"
#include "common/text.h"
#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/unit_fixtures.h"

namespace {

using namespace Por::Testing;
using DmlTest::RunSync;

const Common::Guid kConnection = Common::TextToGuid(std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));

// Counts the objects it is given.
class Counter : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override { ++count; }
  std::atomic<int> count{0};
};

Dml::UnitPtr Item(uint32_t n) {
  UnitPtr item = DmlTest::KeyedObject(n);
  Trait(*item, "Is", Str(u"Test::Item"));
  return Dml::UnitPtr(std::move(item));
}

Dml::ViewSpec Items() { return Dml::ViewSpec(Dml::UnitPtr(With(Comp({}), "Is", Str(u"Test::Item"))), nullptr); }

TEST(DmlMessengers, ForwardWhileTheTargetsLive) {
  auto office = std::make_shared<DmlTest::FakePostOffice>();
  auto registry = std::make_shared<DmlTest::RecordingRegistry>();
  office->objects = {Item(1), Item(2)};
  PyBind::DmlPostOffice post(kConnection, office);
  PyBind::DmlObjectRegistry editor(kConnection, registry);
  Counter counter;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return post.Report(Items(), counter, h); }));
  EXPECT_EQ(counter.count, 2);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor.Register(Item(3), h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor.Update(Item(3), Item(4), h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor.Unregister(Item(3), h); }));
  ASSERT_EQ(registry->calls.size(), 3u);
  EXPECT_STREQ(registry->calls[1].operation, "Update");
}

// Every operation through a messenger whose target is gone completes at once, inside the call.
TEST(DmlMessengers, OnceTheTargetsAreGoneEveryRequestAnswersTheClosedConnectionError) {
  auto office = std::make_shared<DmlTest::FakePostOffice>();
  auto registry = std::make_shared<DmlTest::RecordingRegistry>();
  PyBind::DmlPostOffice post(kConnection, office);
  PyBind::DmlObjectRegistry editor(kConnection, registry);
  office.reset();
  registry.reset();
  Counter counter;
  std::unique_ptr<Dml::Subscription> subscription;
  const std::vector<std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>> calls = {
      [&](Async::ActionHandler& h) { return post.Report(Items(), counter, h); },
      [&](Async::ActionHandler& h) { return post.Subscribe(Items(), counter, subscription, h); },
      [&](Async::ActionHandler& h) { return editor.Register(Item(1), h); },
      [&](Async::ActionHandler& h) { return editor.Update(Item(1), Item(1), h); },
      [&](Async::ActionHandler& h) { return editor.Unregister(Item(1), h); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    struct Handler : Async::ActionHandler {
      void OnCompletion(Common::Error error) override {
        result = std::move(error);
        ++calls;
      }
      Common::Error result;
      int calls = 0;
    } handler;
    EXPECT_EQ(calls[i](handler), nullptr) << i;
    EXPECT_EQ(handler.calls, 1) << i;
    EXPECT_EQ(handler.result.GetCode(), 0x01FA0013u) << i;
    EXPECT_EQ(Common::ToUtf8(handler.result.GetText()),
              "Cannot execute request on closed connection '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9'.")
        << i;
  }
  EXPECT_EQ(subscription, nullptr);
  EXPECT_EQ(counter.count, 0);
}

TEST(DmlMessengers, ARunningRequestKeepsItsTargetUntilItsJobIsReleased) {
  auto registry = std::make_shared<DmlTest::RecordingRegistry>();
  registry->park = true;
  std::weak_ptr<DmlTest::RecordingRegistry> watch = registry;
  PyBind::DmlObjectRegistry editor(kConnection, registry);
  struct Handler : Async::ActionHandler {
    void OnCompletion(Common::Error error) override { result = std::move(error); }
    Common::Error result = Common::Error::Create(1, 0x1234);
  } handler;
  std::shared_ptr<Async::Job> job = editor.Register(Item(1), handler);
  ASSERT_NE(job, nullptr);
  Async::ActionHandler* parked = registry->parked;
  registry.reset();  // the owner lets go while the request runs
  ASSERT_FALSE(watch.expired());
  parked->OnCompletion(Common::Error());
  EXPECT_FALSE(handler.result);
  job.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(LocalDmlPair, EitherHalfKeepsTheDatabaseOpen) {
  PyBind::LocalDmlPair pair = PyBind::MakeLocalDmlPair(u"in-memory://", F());
  PyBind::DmlPostOffice post(kConnection, pair.post_office);
  PyBind::DmlObjectRegistry editor(kConnection, pair.object_registry);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor.Register(Item(1), h); }));

  pair.object_registry.reset();
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return editor.Register(Item(2), h); }).GetCode(), 0x01FA0013u);
  Counter counter;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return post.Report(Items(), counter, h); }));
  EXPECT_EQ(counter.count, 1);

  pair.post_office.reset();
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return post.Report(Items(), counter, h); }).GetCode(),
            0x01FA0013u);
}

// The last hold on a database can go on one of its core's threads: here the subscription's
// notification thread, in the completion of a read. Closing the cores must not wait for that
// thread, nor for the handler it is running.
TEST(LocalDmlPair, TheLastHoldMayGoOnACoreThread) {
  auto pair = std::make_shared<PyBind::LocalDmlPair>(PyBind::MakeLocalDmlPair(u"in-memory://", F()));
  Counter initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return pair->post_office->Subscribe(Items(), initial, subscription, h); }));

  struct Reader : Dml::SubscriptionReader {
    void OnCreated(const Por::View::Unit&) override { ++created; }
    void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override {}
    void OnDeleted(const Por::View::Unit&) override {}
    std::atomic<int> created{0};
  } reader;
  struct DroppingHandler : Async::ActionHandler {
    void OnCompletion(Common::Error error) override {
      result = std::move(error);
      thread = std::this_thread::get_id();
      released.TimedWait(20000);  // the test has let go of its own hold
      pair.reset();               // the last one
      done.Set();
    }
    std::shared_ptr<PyBind::LocalDmlPair> pair;
    std::thread::id thread;
    Common::Event released{true, false};
    Common::Event done{true, false};
    Common::Error result;
  } handler;
  handler.pair = pair;
  std::shared_ptr<Dml::ObjectRegistry> editor = pair->object_registry;
  pair.reset();
  std::shared_ptr<Async::Job> read = subscription->Read(reader, handler);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Register(Item(1), h); }));
  editor.reset();
  handler.released.Set();
  ASSERT_TRUE(handler.done.TimedWait(20000));
  EXPECT_FALSE(handler.result);
  EXPECT_NE(handler.thread, std::this_thread::get_id());
  EXPECT_EQ(reader.created, 1);
  read.reset();
  // The view outlived its database: it answers, it does not crash.
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(reader, h); }));
  subscription.reset();
}

// Creates and selects from several threads through one pair of messengers while a subscription
// reads: every created object is seen once (run under ThreadSanitizer too).
TEST(LocalDmlPair, ConcurrentCreatesAndSelectsReachTheSubscriptionOnce) {
  PyBind::LocalDmlPair pair = PyBind::MakeLocalDmlPair(u"in-memory://", F());
  PyBind::DmlPostOffice post(kConnection, pair.post_office);
  PyBind::DmlObjectRegistry editor(kConnection, pair.object_registry);
  Counter initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return post.Subscribe(Items(), initial, subscription, h); }));

  constexpr uint32_t kWriters = 4, kPerWriter = 40;
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (uint32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (uint32_t i = 0; i < kPerWriter; ++i) {
        if (RunSync([&](Async::ActionHandler& h) { return editor.Register(Item(1 + w * kPerWriter + i), h); }))
          ++failures;
      }
    });
  }
  std::thread selector([&] {
    while (writing) {
      Counter counter;
      if (RunSync([&](Async::ActionHandler& h) { return post.Report(Items(), counter, h); })) ++failures;
    }
  });

  struct Reader : Dml::SubscriptionReader {
    void OnCreated(const Por::View::Unit& object) override { ++seen[Dml::GetObjectId(object)]; }
    void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override { ++others; }
    void OnDeleted(const Por::View::Unit&) override { ++others; }
    std::map<Common::Guid, int> seen;
    int others = 0;
  } reader;
  while (reader.seen.size() < kWriters * kPerWriter) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(reader, h); }));
  }
  for (std::thread& t : threads) t.join();
  writing = false;
  selector.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(reader.others, 0);
  for (const auto& [id, count] : reader.seen) EXPECT_EQ(count, 1);
  subscription.reset();
}

}  // namespace
