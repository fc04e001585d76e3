#include "dml/client/decorators/join_layer.h"

#include "dml/client/enrichment_fixtures.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"

namespace {

using namespace EnrichmentTest;

// Regions, owners and items on a core of either store.
class JoinTest : public ::testing::TestWithParam<bool> {
 protected:
  JoinTest() : core(GetParam()) {
    for (const Dml::UnitPtr& object :
         {Region(1, u"north", true), Region(2, u"south", true), Region(3, u"east", false),
          Owner(100, u"north", u"red"), Owner(101, u"north", u"blue"), Owner(102, u"south", u"red"),
          Owner(103, u"east", u"green"), Owner(104, u"north", u"red"), ItemOf(1000, 100, u"red"),
          ItemOf(1001, 101, u"green"), ItemOf(1002, 102, u"blue"), ItemOf(1003, 103, u"red"), ItemOf(1004, 104, u"blue"),
          ItemOf(1005, 100, u"blue")}) {
      core.Register(object);
    }
  }

  // Items whose owner is in the region.
  static UnitPtr ItemsOfRegion(const Common::WString& region) {
    return TypePattern(u"Example::Item", {{"Owner", With(GuidU(GuidOf(0)), "JoinById",
                                                         TypePattern(u"Example::Owner", {{"Region", Str(region)}}))}});
  }
  // Items of a colour that an owner of the region has.
  static UnitPtr ItemsInColoursOf(const Common::WString& region) {
    return TypePattern(u"Example::Item",
                       {{"Color", With(Str(u""), "Join",
                                       TypePattern(u"Example::Owner", {{"Region", Str(region)},
                                                                       {"Color", With(Str(u""), "JoinPoint", Nil())}}))}});
  }

  // The "ValueIn" array of the property of a recorded request.
  static std::vector<std::string> ValuesAt(const Dml::ViewSpec& view, const std::string& property) {
    const Por::View::Unit* values =
        Por::Util::FindUniqueTraitValue(Por::Util::GetProperty(*view.pattern, property).GetUnit(), "ValueIn");
    std::vector<std::string> texts;
    if (values == nullptr) return {"no ValueIn"};
    auto each = Por::MakeProcessor<const Por::View::Unit>([&](const Por::View::Unit& element) {
      texts.push_back(Text(element));
      return false;
    });
    Por::Util::GetArrayValue(*values).ForEach(each);
    return texts;
  }

  TestCore core;
};

TEST_P(JoinTest, JoinsOnTheCoreReturnOnlyTheObjectsOfTheMainRequest) {
  struct Case {
    const char* name;
    UnitPtr pattern;
    std::vector<uint32_t> expected;
  };
  Case cases[] = {
      {"JoinById", ItemsOfRegion(u"north"), {1000, 1001, 1004, 1005}},
      {"Join", ItemsInColoursOf(u"north"), {1000, 1002, 1003, 1004, 1005}},
      {"empty sub-report", ItemsOfRegion(u"west"), {}},
      {"nested", TypePattern(u"Example::Item",
                             {{"Owner", With(GuidU(GuidOf(0)), "JoinById",
                                             TypePattern(u"Example::Owner",
                                                         {{"Region", With(Str(u""), "Join",
                                                                          TypePattern(u"Example::Region",
                                                                                      {{"Active", Bool(true)},
                                                                                       {"Name", With(Str(u""), "JoinPoint",
                                                                                                     Nil())}}))}}))}}),
       {1000, 1001, 1002, 1004, 1005}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader;
    ASSERT_FALSE(core.Report(Spec(std::move(c.pattern)), reader));
    EXPECT_EQ(reader.SortedNumbers(), c.expected);  // no owner or region reaches the reader
  }
}

TEST_P(JoinTest, TheRewrittenRequestsReachTheOfficeBelowInOrder) {
  auto recorder = std::make_shared<RecordingOffice>(core.office);
  Dml::JoinLayer layer(recorder, F());
  Reader reader;
  // Owners 100 and 104 are both red: the value is collected once, in order of first appearance.
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return layer.Report(Spec(ItemsInColoursOf(u"north")), reader, h); }));
  ASSERT_EQ(recorder->views.size(), 2u);
  EXPECT_FALSE(Por::Util::HasTrait(Por::Util::GetProperty(*recorder->views[0].pattern, "Color").GetUnit(), "JoinPoint"));
  EXPECT_TRUE(Por::Util::HasTrait(Por::Util::GetProperty(*recorder->views[0].pattern, "Color").GetUnit(), "AnyValue"));
  std::vector<std::string> colours = ValuesAt(recorder->views[1], "Color");
  std::sort(colours.begin(), colours.end());
  EXPECT_EQ(colours.size(), 2u);
  EXPECT_FALSE(Por::Util::HasTrait(Por::Util::GetProperty(*recorder->views[1].pattern, "Color").GetUnit(), "Join"));

  // JoinById: the owners' keys, shown as references.
  recorder->views.clear();
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return layer.Report(Spec(ItemsOfRegion(u"south")), reader, h); }));
  ASSERT_EQ(recorder->views.size(), 2u);
  const std::vector<std::string> keys = ValuesAt(recorder->views[1], "Owner");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_NE(keys[0].find("ForeignKey"), std::string::npos) << keys[0];
  EXPECT_EQ(keys[0].find("PrimaryKey"), std::string::npos) << keys[0];

  // A nested join runs three requests: regions, owners of their names, items of those owners.
  recorder->views.clear();
  UnitPtr nested = TypePattern(
      u"Example::Item",
      {{"Owner", With(GuidU(GuidOf(0)), "JoinById",
                      TypePattern(u"Example::Owner",
                                  {{"Region", With(Str(u""), "Join",
                                                   TypePattern(u"Example::Region",
                                                               {{"Active", Bool(true)},
                                                                {"Name", With(Str(u""), "JoinPoint", Nil())}}))}}))}});
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return layer.Report(Spec(std::move(nested)), reader, h); }));
  ASSERT_EQ(recorder->views.size(), 3u);
  EXPECT_NE(Text(*recorder->views[0].pattern).find("Example::Region"), std::string::npos);
  std::vector<std::string> regions = ValuesAt(recorder->views[1], "Region");
  std::sort(regions.begin(), regions.end());
  EXPECT_EQ(regions.size(), 2u);
  EXPECT_EQ(ValuesAt(recorder->views[2], "Owner").size(), 4u);

  // The empty sub-report leaves an empty "ValueIn".
  recorder->views.clear();
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return layer.Report(Spec(ItemsOfRegion(u"west")), reader, h); }));
  ASSERT_EQ(recorder->views.size(), 2u);
  EXPECT_EQ(ValuesAt(recorder->views[1], "Owner"), std::vector<std::string>{});
}

TEST_P(JoinTest, ASubscriptionKeepsTheValuesCollectedAtItsStart) {
  Reader initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return core.office->Subscribe(Spec(ItemsOfRegion(u"south")), initial, subscription, h);
  }));
  EXPECT_EQ(initial.SortedNumbers(), std::vector<uint32_t>{1002});
  core.Register(Owner(105, u"south", u"red"));
  core.Register(ItemOf(1006, 105, u"red"));  // its owner came too late
  core.Register(ItemOf(1007, 102, u"red"));
  Reader changes;
  while (changes.log.empty()) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }));
  }
  EXPECT_EQ(changes.log, std::vector<std::string>{"created 1007"});
}

INSTANTIATE_TEST_SUITE_P(Stores, JoinTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SqliteV2" : "InMemory"; });

TEST(JoinLayer, RefusalsAndPassThrough) {
  TestCore core(false);
  auto recorder = std::make_shared<RecordingOffice>(core.office);
  Dml::JoinLayer layer(recorder, F());
  Reader reader;
  const auto run = [&](UnitPtr pattern) {
    return RunSync([&](Async::ActionHandler& h) { return layer.Report(Spec(std::move(pattern)), reader, h); });
  };
  // Two join traits, at any depth and of either name: refused before anything is sent down.
  const Common::Error two = run(Comp({{"A", With(Str(u""), "Join", Comp({}))},
                                      {"B", Comp({{"C", With(Arr({{With(Str(u""), "JoinById", Comp({}))}}), "X", Nil())}})}}));
  EXPECT_EQ(two.GetCode(), 0xFC001Du);
  const Common::Error both = run(Comp({{"A", With(Str(u""), "Join", Comp({}))}, {"B", With(Str(u""), "Join", Comp({}))}}));
  EXPECT_EQ(both.GetCode(), 0xFC001Du);
  // Two "Join" traits on one property: the set-up fails, caused by the unit layer's not-unique error.
  UnitPtr doubled = Str(u"");
  Trait(*doubled, "Join", Comp({{"x", DW(1)}}));
  Trait(*doubled, "Join", Comp({{"x", DW(2)}}));
  const Common::Error setup = run(Comp({{"A", std::move(doubled)}}));
  EXPECT_EQ(setup.GetCode(), 0xFC001Cu);
  EXPECT_EQ(setup.GetCause().GetCode(), 0xFA001Cu);
  EXPECT_TRUE(recorder->views.empty());

  // Without a join trait the very same request goes down.
  const Dml::ViewSpec plain = Spec(Comp({{"Color", Str(u"red")}}));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return layer.Report(plain, reader, h); }));
  ASSERT_EQ(recorder->views.size(), 1u);
  EXPECT_EQ(recorder->views[0].pattern.get(), plain.pattern.get());
}

}  // namespace

namespace {

using namespace EnrichmentTest;

// More values than SQLite binds in one statement.
TEST(JoinLayer, FortyThousandValuesOnTheSqliteStore) {
  TestCore core(true);
  std::vector<Dml::UnitPtr> codes;
  constexpr uint32_t kCodes = 40'000;
  for (uint32_t n = 0; n < kCodes; ++n) {
    codes.push_back(Object(u"Example::Code", n + 1, {{"Code", Str(u"c" + Common::WidenBytes(std::to_string(n)))}}));
  }
  codes.push_back(Object(u"Example::Code", kCodes + 1, {{"Code", Str(u"quote\" backslash\\ tab\t")}}));
  core.RegisterAll(codes);
  core.RegisterAll({Object(u"Example::Item", 100'001, {{"Code", Str(u"c5")}}),
                    Object(u"Example::Item", 100'002, {{"Code", Str(u"c39999")}}),
                    Object(u"Example::Item", 100'003, {{"Code", Str(u"c40000")}}),
                    Object(u"Example::Item", 100'004, {{"Code", Str(u"quote\" backslash\\ tab\t")}})});
  Reader reader;
  ASSERT_FALSE(core.Report(
      Spec(TypePattern(u"Example::Item",
                       {{"Code", With(Str(u""), "Join",
                                      TypePattern(u"Example::Code", {{"Code", With(Str(u""), "JoinPoint", Nil())}}))}})),
      reader));
  EXPECT_EQ(reader.SortedNumbers(), (std::vector<uint32_t>{100'001, 100'002, 100'004}));
}

}  // namespace
