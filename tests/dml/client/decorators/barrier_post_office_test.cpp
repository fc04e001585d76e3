#include "dml/client/decorators/barrier_post_office.h"

#include <gtest/gtest.h>

#include "async/errors.h"
#include "async/job_control.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "dml/support/recording_reader.h"
#include "por/util/unit_compare.h"

namespace {

using namespace Por::Testing;
using DmlTest::Change;
using DmlTest::FakePostOffice;
using DmlTest::FakeSubscription;
using DmlTest::RecordingReader;
using DmlTest::RunSync;
using Log = std::vector<std::string>;

Dml::ViewSpec Limited(UnitPtr limit) {
  return Dml::ViewSpec(Dml::UnitPtr(Comp({})), Dml::UnitPtr(Comp({{"Dml::DataStreamLimit", std::move(limit)}})));
}

// A barrier over a fake post office reporting objects `first`..`last`; `inner` is the fake's
// subscription.
struct Barrier {
  Barrier(uint32_t limit, uint32_t first, uint32_t last) : fake(std::make_shared<FakePostOffice>()), office(fake, F()) {
    for (uint32_t n = first; n <= last; ++n) fake->objects.push_back(DmlTest::KeyedObject(n));
    inner = new FakeSubscription;
    fake->next_subscription.reset(inner);
    spec = Limited(DW(limit));
  }
  Common::Error Subscribe(RecordingReader& initial) {
    return RunSync([&](Async::ActionHandler& h) { return office.Subscribe(spec, initial, slot, h); });
  }
  Log Read() {
    RecordingReader reader;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return slot->Read(reader, h); }));
    return reader.Log();
  }

  std::shared_ptr<FakePostOffice> fake;
  Dml::Server::BarrierPostOffice office;
  FakeSubscription* inner;
  Dml::ViewSpec spec;
  std::unique_ptr<Dml::Subscription> slot;
};

TEST(BarrierPostOffice, TheInitialReportIsHandedOverInSlicesBeforeTheInnerSubscriptionIsRead) {
  Barrier b(2, 1, 5);
  RecordingReader initial;
  ASSERT_FALSE(b.Subscribe(initial));
  EXPECT_EQ(initial.Log(), (Log{"report 1", "report 2"}));
  EXPECT_NE(b.slot.get(), b.inner);
  EXPECT_EQ(b.Read(), (Log{"created 3", "created 4"}));
  EXPECT_EQ(b.Read(), (Log{"created 5"}));
  EXPECT_EQ(b.inner->reads, 0);
  b.inner->Push({{{0, DmlTest::KeyedObject(6), nullptr}}, Common::Error()});
  EXPECT_EQ(b.Read(), (Log{"created 6"}));
  EXPECT_EQ(b.inner->reads, 1);
}

TEST(BarrierPostOffice, ChangesPastTheLimitComeFirstInTheNextRead) {
  Barrier b(2, 1, 0);
  RecordingReader initial;
  ASSERT_FALSE(b.Subscribe(initial));
  const Dml::UnitPtr before = DmlTest::KeyOf(8);
  const Dml::UnitPtr after = Comp({{"Size", DW(3)}});
  b.inner->Push({{{0, DmlTest::KeyedObject(7), nullptr}, {2, DmlTest::KeyOf(9), nullptr}, {1, before, after}},
                 Common::Error()});
  EXPECT_EQ(b.Read(), (Log{"created 7", "deleted 9"}));
  // The held update: both halves, as copies of what the barrier was given.
  struct Updates : Dml::SubscriptionReader {
    void OnCreated(const Por::View::Unit&) override { ADD_FAILURE(); }
    void OnDeleted(const Por::View::Unit&) override { ADD_FAILURE(); }
    void OnUpdated(const Por::View::Unit& first, const Por::View::Unit& second) override {
      ++calls;
      EXPECT_TRUE(Por::Util::UnitsEqual(first, *expected_first));
      EXPECT_TRUE(Por::Util::UnitsEqual(second, *expected_second));
      EXPECT_NE(&first, expected_first.get());
    }
    Dml::UnitPtr expected_first, expected_second;
    int calls = 0;
  } updates;
  updates.expected_first = before;
  updates.expected_second = after;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return b.slot->Read(updates, h); }));
  EXPECT_EQ(updates.calls, 1);
  EXPECT_EQ(b.inner->reads, 1);
}

TEST(BarrierPostOffice, LimitZeroHoldsEverything) {
  Barrier b(0, 1, 2);
  RecordingReader initial;
  ASSERT_FALSE(b.Subscribe(initial));
  EXPECT_EQ(initial.Log(), Log{});
  EXPECT_EQ(b.Read(), Log{});
  EXPECT_EQ(b.Read(), Log{});
  EXPECT_EQ(b.inner->reads, 0);
}

TEST(BarrierPostOffice, ASecondReadWhileOneRunsFailsAtOnce) {
  Barrier b(2, 1, 0);
  RecordingReader initial, first, second;
  ASSERT_FALSE(b.Subscribe(initial));
  Async::WaitingHandler waiting(false);
  std::shared_ptr<Async::Job> job = b.slot->Read(first, waiting);
  ASSERT_TRUE(b.inner->IsWaiting());
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return b.slot->Read(second, h); }).GetCode(), Async::kErrorNoResult);
  // The running read goes on untouched.
  b.inner->Push({{{0, DmlTest::KeyedObject(4), nullptr}}, Common::Error()});
  EXPECT_FALSE(waiting.Wait(0));
  EXPECT_EQ(first.Log(), Log{"created 4"});
  EXPECT_EQ(second.Log(), Log{});
}

TEST(BarrierPostOffice, WithoutTheOptionTheCallerGetsTheInnerSubscription) {
  auto fake = std::make_shared<FakePostOffice>();
  auto* inner = new FakeSubscription;
  fake->next_subscription.reset(inner);
  fake->objects = {DmlTest::KeyedObject(1), DmlTest::KeyedObject(2), DmlTest::KeyedObject(3)};
  Dml::Server::BarrierPostOffice office(fake, F());
  RecordingReader initial, report;
  std::unique_ptr<Dml::Subscription> slot;
  const Dml::ViewSpec plain(Dml::UnitPtr(Comp({})), Dml::UnitPtr(Comp({{"LimitOptions", DW(1)}})));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return office.Subscribe(plain, initial, slot, h); }));
  EXPECT_EQ(slot.get(), inner);
  EXPECT_EQ(initial.Log().size(), 3u);
  // Reports pass through, also with a limit.
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return office.Report(Limited(DW(1)), report, h); }));
  EXPECT_EQ(report.Log().size(), 3u);
}

TEST(BarrierPostOffice, ALimitOfAnotherTypeThrowsBeforeTheInnerOfficeIsCalled) {
  auto fake = std::make_shared<FakePostOffice>();
  Dml::Server::BarrierPostOffice office(fake, F());
  RecordingReader initial;
  std::unique_ptr<Dml::Subscription> slot;
  Async::WaitingHandler unused(false);
  EXPECT_EQ(DmlTest::ErrorOf([&] { office.Subscribe(Limited(Str(u"2")), initial, slot, unused); }).GetCode(),
            0xFA000Au);
  EXPECT_EQ(fake->subscribes, 0);
  EXPECT_FALSE(slot);
  EXPECT_EQ(Dml::Server::BarrierPostOffice::ReadStreamLimit(Dml::ViewSpec(nullptr, nullptr)),
            std::make_pair(false, 0u));
}

TEST(BarrierPostOffice, AnInnerSubscribeThatThrowsLeavesTheCallersSlotAsItWas) {
  struct Throwing : FakePostOffice {
    std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader&, std::unique_ptr<Dml::Subscription>&,
                                          Async::ActionHandler&) override {
      throw Common::Error::Create(1, 0xFA000A);
    }
  };
  Dml::Server::BarrierPostOffice office(std::make_shared<Throwing>(), F());
  RecordingReader initial;
  auto* previous = new FakeSubscription;
  std::unique_ptr<Dml::Subscription> slot(previous);
  Async::WaitingHandler unused(false);
  EXPECT_EQ(DmlTest::ErrorOf([&] { office.Subscribe(Limited(DW(2)), initial, slot, unused); }).GetCode(), 0xFA000Au);
  EXPECT_EQ(slot.get(), previous);
}

TEST(BarrierPostOffice, AReadAfterAFailedSubscribeDeliversWhatWasHeldThenTheFailure) {
  Barrier b(1, 1, 3);
  b.fake->result = Common::Error::Create(1, 0xFC0042);
  RecordingReader initial;
  EXPECT_EQ(b.Subscribe(initial).GetCode(), 0xFC0042u);
  EXPECT_EQ(initial.Log(), Log{"report 1"});
  EXPECT_EQ(b.Read(), Log{"created 2"});
  EXPECT_EQ(b.Read(), Log{"created 3"});
  RecordingReader reader;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return b.slot->Read(reader, h); }).GetCode(), 0xFC0042u);
  EXPECT_EQ(reader.Log(), Log{});
}

TEST(BarrierPostOffice, AThrowingReaderEndsTheReadAndLeavesTheBarrierUsable) {
  Barrier b(1, 1, 3);
  RecordingReader initial, throwing;
  ASSERT_FALSE(b.Subscribe(initial));
  throwing.hook = [](size_t) { throw Common::Error::Create(1, 0xFC0043); };
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return b.slot->Read(throwing, h); }).GetCode(), 0xFC0043u);
  EXPECT_EQ(b.Read(), Log{"created 3"});
}

}  // namespace
