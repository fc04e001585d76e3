#include "dml/server/core_dispatchers.h"

#include <gtest/gtest.h>

#include "dml/server/core_matchers.h"
#include "dml/server/index_mapper.h"
#include "dml/server/core_fixtures.h"

namespace {

using namespace CoreTest;
using DmlTest::ErrorOf;

// Core 0 serves "A::X", core 1 "B::Y" and "B::Z", core 2 (a migration source) "B::Y" too.
class CoreChoice : public ::testing::Test {
 protected:
  CoreChoice() {
    for (int i = 0; i < 3; ++i) {
      fakes.push_back(std::make_shared<FakeCore>("core" + std::to_string(i), log));
      cores.push_back(Dml::ManagedCore::Create(fakes.back(), F()));
    }
    records.Add(0, cores[0], ConfigFor({u"A::X"}));
    records.Add(1, cores[1], ConfigFor({u"B::Y", u"B::Z"}));
    records.Add(2, cores[2], ConfigFor({u"B::Y"}, Dml::CoreConfig::kMigrationSource));
    log.Take();
  }

  // The id of the core the matcher finds, -1 for none.
  int Chosen(const std::shared_ptr<Dml::CoreMatcher>& matcher) {
    Dml::CoreRecordFinder finder(matcher);
    records.ForEach(finder);
    return finder.Found() ? static_cast<int>(finder.Found()->id) : -1;
  }

  CallLog log;
  std::vector<std::shared_ptr<FakeCore>> fakes;
  std::vector<std::shared_ptr<Dml::ManagedCore>> cores;
  TestRecords records;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(CoreChoice, Matchers) {
  UnitPtr object = Comp({{"n", DW(1)}});
  Trait(*object, "Is", Str(u"B::Z"));
  const Dml::UnitPtr plain_b(std::move(object));
  const Dml::UnitPtr key_b(TypedKey(1, Str(u"B::Y")));
  const Dml::UnitPtr key_lower(TypedKey(1, Str(u"b::y")));
  const Dml::UnitPtr key_untyped(TypedKey(1, nullptr));
  const Dml::UnitPtr key_composite(TypedKey(1, IsPattern(u"A::X")));
  const Dml::UnitPtr key_number(TypedKey(1, DW(7)));
  const struct {
    const char* what;
    std::shared_ptr<Dml::CoreMatcher> matcher;
    int core;
  } cases[] = {
      {"object without key, by pattern", Dml::MakeMatcherForObject(plain_b), 1},
      {"key with string type", Dml::MakeMatcherForObject(key_b), 1},
      {"class ids are case-sensitive", Dml::MakeMatcherByType(*key_lower), -1},
      {"key without type", Dml::MakeMatcherForObject(key_untyped), -1},
      {"composite type is a pattern", Dml::MakeMatcherByType(*key_composite), 0},
      {"a type that is no string is the empty class", Dml::MakeMatcherByType(*key_number), -1},
      {"no unit", Dml::MakeMatcherForObject(nullptr), -1},
      {"by id", Dml::MakeMatcherById(1), 1},
      {"by id of a migration source", Dml::MakeMatcherById(2), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Chosen(c.matcher), c.core) << c.what;
  // Two "Type" traits: the unit model's error.
  UnitPtr doubled = TypedKey(1, Str(u"A::X"));
  Trait(*doubled, "Type", Str(u"B::Y"));
  EXPECT_TRUE(ErrorOf([&] { Dml::MakeMatcherByType(*doubled); }));
}

TEST(IndexMapper, IndexesStartAt1AndAFailedRegistrationLeavesNone) {
  Dml::IndexMapper mapper;
  auto first = mapper.NewIndex(4);
  auto second = mapper.NewIndex(5);
  EXPECT_EQ(first->index, 1u);
  EXPECT_EQ(second->index, 2u);
  first->id_in_core = 77;
  mapper.Confirm(Common::Error(), *first);
  EXPECT_EQ(mapper.Lookup(1), std::make_pair(4u, 77u));
  EXPECT_EQ(mapper.Lookup(2), std::make_pair(5u, 0u));  // not answered yet
  const Common::Error refused = Common::Error::Create(Common::LineTag(), 0xFC0042);
  const Common::Error confirm = ErrorOf([&] { mapper.Confirm(refused, *second); });
  EXPECT_EQ(confirm.GetCode(), 0xFC002Au);
  EXPECT_EQ(confirm.GetText(), u"DML: Cannot determine delegate.");
  EXPECT_EQ(confirm.GetCause().GetCode(), 0xFC0042u);
  EXPECT_EQ(ErrorOf([&] { mapper.Lookup(2); }).GetCode(), 0xFC002Au);
  EXPECT_EQ(ErrorOf([&] { mapper.Lookup(9); }).GetCode(), 0xFC002Au);
  EXPECT_EQ(mapper.NewIndex(4)->index, 3u);  // never reused
}

TEST_F(CoreChoice, TheObjectEditorRoutesByKeyTypeAndByTheClassesOfADefinition) {
  Dml::ObjectRegistryDispatcher editor(records, F(), logger);
  auto run = [&](auto call) { return DmlTest::RunSync(call); };
  EXPECT_FALSE(run([&](Async::ActionHandler& h) { return editor.Register(ObjectOf(1, u"B::Y"), h); }));
  EXPECT_FALSE(run([&](Async::ActionHandler& h) { return editor.Register(ObjectOf(2, u"Q::Q"), h); }));
  const Dml::UnitPtr key(TypedKey(1, Str(u"B::Z")));
  EXPECT_FALSE(run([&](Async::ActionHandler& h) { return editor.Update(key, key, h); }));
  EXPECT_FALSE(run([&](Async::ActionHandler& h) { return editor.Unregister(key, h); }));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"core1 Register", "core0 Register", "core1 Update",
                                                 "core1 Unregister"}));

  // Operation definitions go by the classes of their "Type" traits.
  auto definition = [](std::initializer_list<Common::WString> types) {
    UnitPtr unit = With(Comp({}), "Is", Str(u"Dml::Operation::Definition"));
    for (const auto& type : types) Trait(*unit, "Type", Str(type));
    return Dml::UnitPtr(std::move(unit));
  };
  EXPECT_FALSE(run([&](Async::ActionHandler& h) { return editor.Register(definition({u"B::Y", u"B::Z"}), h); }));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"core1 Register"});
  // Errors of choosing the core are thrown: no job, no handler call.
  NeverCalled never;
  const Dml::UnitPtr two_cores = definition({u"A::X", u"B::Y"});
  Common::Error error = ErrorOf([&] { editor.Register(two_cores, never); });
  EXPECT_EQ(error.GetCode(), 0xFC0026u);
  EXPECT_EQ(error.GetText(), u"DML: Logic Error: More than one match found.");
  EXPECT_TRUE(log.Take().empty());

  // An object without key: the key error before any trace line.
  logger->log.Take();
  EXPECT_EQ(ErrorOf([&] { editor.Register(Dml::UnitPtr(Comp({{"n", DW(1)}})), never); }).GetCode(), 0xFC000Au);
  EXPECT_EQ(ErrorOf([&] { editor.Register(nullptr, never); }).GetCode(), 0xFC0001u);
  EXPECT_TRUE(logger->log.Take().empty());
}

TEST_F(CoreChoice, ThePostOfficeRoutesByThePatternAndTracesFirst) {
  Dml::PostOfficeDispatcher office(records, logger);
  class NoReader : public Dml::ReportReader {
    void OnReport(const Por::View::Unit&) override {}
  } reader;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) {
    return office.Report(Dml::ViewSpec(Dml::UnitPtr(IsPattern(u"B::Z")), nullptr), reader, h);
  }));
  std::unique_ptr<Dml::Subscription> subscription;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) {
    return office.Subscribe(Dml::ViewSpec(), reader, subscription, h);  // no pattern: the default core
  }));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"core1 Report", "core0 Subscribe"}));
  EXPECT_EQ(logger->log.Take(),
            (std::vector<std::string>{"PostOfficeDispatcher::Report spec", "PostOfficeDispatcher::Subscribe spec"}));
}

TEST_F(CoreChoice, RegistryIdsAreTheDispatchersOwn) {
  Dml::TriggerRegistryDispatcher triggers(records, logger);
  const Dml::ViewSpec on_b(Dml::UnitPtr(IsPattern(u"B::Y")), nullptr);
  const Dml::ViewSpec on_a(Dml::UnitPtr(IsPattern(u"A::X")), nullptr);
  uint32_t first = 0, second = 0, refused = 0;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return triggers.Register(on_b, nullptr, first, h); }));
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return triggers.Register(on_a, nullptr, second, h); }));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  fakes[1]->refuse = true;
  const Common::Error error =
      DmlTest::RunSync([&](Async::ActionHandler& h) { return triggers.Register(on_b, nullptr, refused, h); });
  EXPECT_EQ(refused, 3u);
  EXPECT_EQ(error.GetCode(), 0xFC002Au);
  EXPECT_EQ(error.GetCause().GetCode(), 0xFC0042u);
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return triggers.Unregister(first, h); }));
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return triggers.Unregister(second, h); }));
  const Common::Error gone = DmlTest::RunSync([&](Async::ActionHandler& h) { return triggers.Unregister(refused, h); });
  EXPECT_EQ(gone.GetCode(), 0xFC002Au);
  EXPECT_EQ(gone.GetText(), u"DML: Cannot determine delegate.");
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"core1 RegisterTrigger 100", "core0 RegisterTrigger 100",
                                                 "core1 RegisterTrigger refused", "core1 UnregisterTrigger 100",
                                                 "core0 UnregisterTrigger 100"}));

  Dml::PostOfficeRegistryDispatcher offices(records, logger);
  Dml::PostOfficeDispatcher office(records, logger);
  uint32_t zone = 0;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return offices.Register(on_a, office, zone, h); }));
  EXPECT_EQ(zone, 1u);  // an index space of its own
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return offices.Unregister(zone, h); }));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"core0 RegisterOffice 101", "core0 UnregisterOffice 101"}));
}

}  // namespace
