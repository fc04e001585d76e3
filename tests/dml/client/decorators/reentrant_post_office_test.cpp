#include "dml/client/decorators/reentrant_post_office.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "async/execution_service.h"
#include "async/job_control.h"
#include "async/service.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "dml/support/recording_reader.h"

namespace {

using namespace Por::Testing;
using DmlTest::FakePostOffice;
using DmlTest::FakeSubscription;
using DmlTest::RecordingReader;
using DmlTest::RunSync;

class NeverCalled : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override { ADD_FAILURE() << "handler called"; }
};

Async::ExecutionService& Service() { return Async::Service::Instance()->GetExecutionService(); }

Dml::ViewSpec Spec(UnitPtr options) {
  return Dml::ViewSpec(Dml::UnitPtr(Comp({})), options ? Dml::UnitPtr(std::move(options)) : nullptr);
}
Dml::ViewSpec Reentrant() { return Spec(Comp({{"ReentrantNotifications", Bool(true)}})); }

struct Fixture {
  Fixture() : inner(std::make_shared<FakePostOffice>()), office(inner, F(), Service()) {}
  std::shared_ptr<FakePostOffice> inner;
  Dml::ReentrantPostOffice office;
};

void ExpectOnWorkersOneAtATime(RecordingReader& reader) {
  for (std::thread::id thread : reader.Threads()) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(reader.MostAtOnce(), 1);
}

TEST(ReentrantPostOffice, WithoutTheOptionRequestsPassThrough) {
  for (bool with_options : {false, true}) {
    for (bool value : {false, true}) {
      if (!with_options && value) continue;
      SCOPED_TRACE(testing::Message() << with_options << value);
      Fixture f;
      f.inner->objects = {DmlTest::KeyedObject(1)};
      auto* inner_subscription = new FakeSubscription;
      f.inner->next_subscription.reset(inner_subscription);
      const Dml::ViewSpec spec = Spec(with_options ? (value ? Comp({{"Other", Bool(true)}})
                                                            : Comp({{"ReentrantNotifications", Bool(false)}}))
                                                   : nullptr);
      RecordingReader reader;
      std::unique_ptr<Dml::Subscription> slot;
      ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.office.Subscribe(spec, reader, slot, h); }));
      ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.office.Report(spec, reader, h); }));
      EXPECT_EQ(slot.get(), inner_subscription);
      EXPECT_EQ(reader.Log(), (std::vector<std::string>{"report 1", "report 1"}));
      // Inside the producing call: the reader got the inner post office's own unit.
      EXPECT_EQ(reader.Units()[0], f.inner->objects[0].get());
      EXPECT_EQ(reader.Threads()[0], std::this_thread::get_id());
    }
  }
}

TEST(ReentrantPostOffice, AnOptionOfAnotherTypeThrowsBeforeAnythingStarts) {
  Fixture f;
  RecordingReader reader;
  NeverCalled never;
  const Dml::ViewSpec spec = Spec(Comp({{"ReentrantNotifications", DW(1)}}));
  EXPECT_EQ(DmlTest::ErrorOf([&] { f.office.Report(spec, reader, never); }).GetCode(), 0xFA000Au);
  std::unique_ptr<Dml::Subscription> slot;
  EXPECT_EQ(DmlTest::ErrorOf([&] { f.office.Subscribe(spec, reader, slot, never); }).GetCode(), 0xFA000Au);
  EXPECT_EQ(f.inner->reports + f.inner->subscribes, 0);
}

TEST(ReentrantPostOffice, AReportReachesTheReaderOnWorkersOneAtATimeInOrder) {
  Fixture f;
  std::vector<std::string> expected;
  for (uint32_t n = 1; n <= 20; ++n) {
    f.inner->objects.push_back(DmlTest::KeyedObject(n));
    expected.push_back("report " + std::to_string(n));
  }
  RecordingReader reader;
  reader.linger = std::chrono::microseconds(200);
  // The caller drops the job: the request keeps itself alive.
  Async::WaitingHandler done(false);
  f.office.Report(Reentrant(), reader, done).reset();
  ASSERT_FALSE(done.Wait(0));
  EXPECT_EQ(reader.Log(), expected);
  ExpectOnWorkersOneAtATime(reader);
  for (size_t i = 0; i < 20; ++i) EXPECT_NE(reader.Units()[i], f.inner->objects[i].get()) << "a copy";
}

TEST(ReentrantPostOffice, AFailingCallbackStopsTheRequest) {
  struct Case {
    const char* name;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"Common::Error", [] { throw Common::Error::Create(1, 0xFC0042); }},
      {"std::exception", [] { throw std::runtime_error("reader"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.inner->objects = {DmlTest::KeyedObject(1), DmlTest::KeyedObject(2), DmlTest::KeyedObject(3)};
    RecordingReader reader;
    reader.hook = [&](size_t index) {
      if (index == 1) c.fail();
    };
    const Common::Error result = RunSync([&](Async::ActionHandler& h) { return f.office.Report(Reentrant(), reader, h); });
    EXPECT_NE(result.GetCode(), 0u);
    if (std::string(c.name) == "Common::Error") {
      EXPECT_TRUE(result.HasCode(0xFC0042));
    }
    EXPECT_EQ(reader.Log(), (std::vector<std::string>{"report 1", "report 2"}));
  }
}

TEST(ReentrantPostOffice, ASubscriptionIsWrappedAndItsReadsUseWorkersToo) {
  Fixture f;
  f.inner->objects = {DmlTest::KeyedObject(1), DmlTest::KeyedObject(2)};
  auto* inner_subscription = new FakeSubscription;
  f.inner->next_subscription.reset(inner_subscription);
  RecordingReader initial;
  std::unique_ptr<Dml::Subscription> slot;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.office.Subscribe(Reentrant(), initial, slot, h); }));
  ASSERT_TRUE(slot);
  EXPECT_NE(slot.get(), inner_subscription);
  EXPECT_EQ(initial.Log(), (std::vector<std::string>{"report 1", "report 2"}));
  ExpectOnWorkersOneAtATime(initial);

  inner_subscription->Push({{{0, DmlTest::KeyedObject(3), nullptr},
                             {1, DmlTest::KeyOf(1), Comp({})},
                             {2, DmlTest::KeyOf(2), nullptr}},
                            Common::Error()});
  RecordingReader changes;
  changes.linger = std::chrono::microseconds(200);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return slot->Read(changes, h); }));
  EXPECT_EQ(changes.Log(), (std::vector<std::string>{"created 3", "updated 1", "deleted 2"}));
  ExpectOnWorkersOneAtATime(changes);

  // A failed inner Subscribe leaves the slot alone.
  Fixture failing;
  failing.inner->result = Common::Error::Create(1, 0xFC0042);
  std::unique_ptr<Dml::Subscription> untouched;
  EXPECT_TRUE(
      RunSync([&](Async::ActionHandler& h) { return failing.office.Subscribe(Reentrant(), initial, untouched, h); })
          .HasCode(0xFC0042u));
  EXPECT_FALSE(untouched);
}

}  // namespace
