#include "dml/client/decorators/reference_resolver.h"

#include <cstdint>
#include <limits>

#include "dml/client/enrichment_fixtures.h"
#include "dml/support/fake_post_office.h"

namespace {

using namespace EnrichmentTest;

constexpr int64_t kNow = 1'700'000'000;

class TimeNowTest : public ::testing::Test {
 protected:
  TimeNowTest()
      : inner(std::make_shared<DmlTest::FakePostOffice>()), resolver(inner, F(), [this] {
          ++clock_reads;
          return kNow;
        }) {}

  // The pattern that reached the inner office.
  Dml::UnitPtr Send(const Dml::UnitPtr& pattern) {
    Reader reader;
    const Dml::ViewSpec view(pattern, nullptr);
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return resolver.Report(view, reader, h); }));
    return inner->views.back().pattern;
  }

  std::shared_ptr<DmlTest::FakePostOffice> inner;
  Dml::ReferenceResolver resolver;
  int clock_reads = 0;
};

TEST_F(TimeNowTest, SQWordUnitsGetNowPlusTheirOffset) {
  struct Case {
    const char* name;
    UnitPtr since;     // the property "Since" of the pattern
    UnitPtr expected;  // what reaches the inner office
  };
  Case cases[] = {
      {"SQWord offset", With(SQW(0), "TimeNowOffset", SQW(-3600)), SQW(kNow - 3600)},
      {"DWord offset: only the trait goes", With(SQW(0), "TimeNowOffset", DW(5)), SQW(0)},
      {"DWord unit: unchanged", With(DW(0), "TimeNowOffset", SQW(-3600)), With(DW(0), "TimeNowOffset", SQW(-3600))},
      {"other traits stay", With(With(SQW(0), "TimeNowOffset", SQW(60)), "Greater", Nil()),
       With(SQW(kNow + 60), "Greater", Nil())},
      {"wrapping addition", With(SQW(0), "TimeNowOffset", SQW(std::numeric_limits<int64_t>::max())),
       SQW(static_cast<int64_t>(static_cast<uint64_t>(kNow) + static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Dml::UnitPtr sent = Send(Dml::UnitPtr(Comp({{"Since", std::move(c.since)}, {"Name", Str(u"x")}})));
    EXPECT_EQ(Text(*sent), Text(*Comp({{"Since", std::move(c.expected)}, {"Name", Str(u"x")}})));
  }
}

TEST_F(TimeNowTest, OneReadingOfTheClockPerRequestAndTheSamePatternWhenNothingChanges) {
  const Dml::UnitPtr sent = Send(Dml::UnitPtr(Comp({{"From", With(SQW(0), "TimeNowOffset", SQW(-1))},
                                                    {"To", Arr({{With(SQW(0), "TimeNowOffset", SQW(-2))}})}})));
  EXPECT_EQ(Text(*sent), Text(*Comp({{"From", SQW(kNow - 1)}, {"To", Arr({{SQW(kNow - 2)}})}})));
  EXPECT_EQ(clock_reads, 1);

  const Dml::UnitPtr rooted(With(Comp({{"A", SQW(0)}}), "TimeNowOffset", SQW(-1)));
  EXPECT_EQ(Send(rooted), rooted);  // the root is not substituted
  const Dml::UnitPtr plain(Comp({{"A", SQW(0)}}));
  EXPECT_EQ(Send(plain), plain);

  UnitPtr doubled = SQW(0);
  Trait(*doubled, "TimeNowOffset", SQW(1));
  Trait(*doubled, "TimeNowOffset", SQW(2));
  const Dml::ViewSpec view(Dml::UnitPtr(Comp({{"A", std::move(doubled)}})), nullptr);
  Reader reader;
  struct : Async::ActionHandler {
    void OnCompletion(Common::Error) override { ++calls; }
    int calls = 0;
  } handler;
  // It escapes from the call; nothing is sent on and the handler is not called.
  EXPECT_EQ(DmlTest::ErrorOf([&] { resolver.Report(view, reader, handler); }).GetCode(), 0xFA001Cu);
  EXPECT_EQ(handler.calls, 0);
  EXPECT_EQ(inner->views.size(), 3u);
}

TEST_F(TimeNowTest, ExtensionFailuresCompleteWith0xFC001E) {
  // Two "Count" traits on one unit: the split fails before anything is sent on.
  UnitPtr counted = Nil();
  Trait(*counted, "Count", Comp({{"a", DW(1)}}));
  Trait(*counted, "Count", Comp({{"a", DW(2)}}));
  Reader reader;
  const Dml::ViewSpec view(Dml::UnitPtr(Comp({{"Children", std::move(counted)}})), nullptr);
  std::unique_ptr<Dml::Subscription> subscription;
  const Common::Error error =
      RunSync([&](Async::ActionHandler& h) { return resolver.Subscribe(view, reader, subscription, h); });
  EXPECT_EQ(error.GetCode(), 0xFC001Eu);
  EXPECT_EQ(error.GetCause().GetCode(), 0xFA001Cu);
  EXPECT_TRUE(inner->views.empty());
  EXPECT_EQ(subscription, nullptr);

  // A marker on the root is no extension point: the request goes on unchanged.
  const Dml::UnitPtr rooted(With(Comp({{"A", DW(1)}}), "Count", Comp({})));
  Send(rooted);
  EXPECT_EQ(inner->views.back().pattern, rooted);
}

}  // namespace
