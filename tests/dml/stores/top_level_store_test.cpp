#include "dml/stores/top_level_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "dml/object_key.h"
#include "dml/stores/decorator_stack.h"
#include "dml/stores/operation_batch.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/traits.h"
#include "por/util/unit_locator.h"
#include "por/util/value_access.h"
#include "support/trace_capture.h"

namespace {

using namespace Por::Testing;
using DmlTest::BeginSync;
using DmlTest::CommitSync;
using DmlTest::CreateSync;
using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using DmlTest::RunSync;
using DmlTest::TestObjectStore;
using DmlTest::UpdateSync;

// -1 for an object without a stamp.
int64_t StampOf(const Por::View::Unit& object) {
  Por::View::UnitLocator stamp = Por::View::UnitLocator(object).Child("DmlTimeStamp");
  return stamp.IsFound() ? Por::Util::GetUnitValue<int64_t>(stamp.Get()) : -1;
}

// The stamps of the committed objects, by "n".
std::map<uint32_t, int64_t> Stamps(const TestObjectStore& store) {
  std::map<uint32_t, int64_t> stamps;
  for (const Dml::ObjectPtr& object : store.Objects()) {
    stamps[Por::Util::GetUnitValue<uint32_t>(Por::View::UnitLocator(*object).Child("n").Get())] = StampOf(*object);
  }
  return stamps;
}

std::vector<std::string> PropertyNames(const Por::View::Unit& unit) {
  std::vector<std::string> names;
  Por::Util::WithComposite(unit, [&](const Por::View::CompositeValue& value) {
    auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      names.push_back(property.GetName().ToString());
      return false;
    });
    value.ForEach(each);
  });
  return names;
}

// A definition of type `type` ("Is" = "Dml::Operation::Definition" and "Is" = type).
UnitPtr Definition(const char16_t* type, std::initializer_list<Prop> arguments) {
  UnitPtr definition = Comp(arguments);
  Trait(*definition, "Is", Str(u"Dml::Operation::Definition"));
  Trait(*definition, "Is", Str(type));
  return definition;
}

UnitPtr CreateDefinition(uint32_t n) { return Definition(u"Dml::Operation::CreateObject", {{"Object", KeyedObject(n)}}); }

// The levels at which errors with `code` were traced.
std::vector<int32_t> LevelsOf(velrun_test::TraceCapture& traces, uint32_t code) {
  std::vector<int32_t> levels;
  for (const auto& [level, error] : traces.Errors()) {
    if (error.HasCode(code)) levels.push_back(level);
  }
  return levels;
}

// The stack over a test store completing inline or on workers; the test store stays reachable.
class TopLevelStoreTest : public testing::TestWithParam<bool> {
 protected:
  void Build(const std::vector<UnitPtr>& stored = {}) {
    DmlTest::TestStoreOptions options;
    options.complete_on_worker = GetParam();
    auto base = std::make_unique<TestObjectStore>(F(), options);
    for (const UnitPtr& object : stored) base->Put(*object);
    base_ = base.get();
    stack_ = Dml::BuildDecoratorStack(std::move(base), F());
    base_->ClearCalls();
  }
  // Creates each object in a transaction of its own.
  void CreateEach(std::initializer_list<uint32_t> numbers) {
    for (uint32_t n : numbers) {
      auto transaction = BeginSync(*stack_);
      ASSERT_NE(transaction, nullptr);
      ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(n)));
      ASSERT_FALSE(CommitSync(*transaction));
    }
  }
  Common::Error RunBatch(const Por::View::Unit& object) {
    Dml::StoreOperationBatch batch;
    batch.Append(Dml::StoreOperations::MakeCreate(object));
    return RunSync([&](Async::ActionHandler& h) { return batch.Run(*stack_, h); });
  }

  TestObjectStore* base_ = nullptr;
  std::unique_ptr<Dml::ObjectStore> stack_;
};

TEST_P(TopLevelStoreTest, AnEmptyStoreStampsTheFirstObjectOne) {
  Build();
  CreateEach({1});
  EXPECT_EQ(Stamps(*base_), (std::map<uint32_t, int64_t>{{1, 1}}));
}

TEST_P(TopLevelStoreTest, StampsContinueFromTheLargestStoredOneInCallOrder) {
  std::vector<UnitPtr> stored;
  stored.push_back(KeyedObject(1, {{"DmlTimeStamp", SQW(7)}}));
  stored.push_back(KeyedObject(2, {{"DmlTimeStamp", SQW(41)}}));
  stored.push_back(KeyedObject(3));
  Build(stored);
  // Two transactions open at once; the calls reach the top level as 4, then 5; 5 commits first.
  auto first = BeginSync(*stack_);
  auto second = BeginSync(*stack_);
  ASSERT_FALSE(CreateSync(*first, *KeyedObject(4)));
  ASSERT_FALSE(CreateSync(*second, *KeyedObject(5)));
  ASSERT_FALSE(CommitSync(*second));
  ASSERT_FALSE(CommitSync(*first));
  std::map<uint32_t, int64_t> stamps = Stamps(*base_);
  EXPECT_EQ(stamps[4], 42);
  EXPECT_EQ(stamps[5], 43);

  // A stack rebuilt over the same objects goes on after them.
  std::vector<UnitPtr> kept;
  for (const Dml::ObjectPtr& object : base_->Objects()) kept.push_back(Por::Util::CopyUnit(*object, F()));
  Build(kept);
  CreateEach({6});
  EXPECT_EQ(Stamps(*base_)[6], 44);
  EXPECT_EQ(Stamps(*base_)[3], -1);
}

TEST_P(TopLevelStoreTest, TheStampTakesThePlaceOfAStampTheObjectCarries) {
  Build();
  auto transaction = BeginSync(*stack_);
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(1, {{"DmlTimeStamp", SQW(1000)}, {"z", DW(0)}})));
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(2, {{"z", DW(0)}})));
  ASSERT_FALSE(CommitSync(*transaction));
  EXPECT_EQ(Stamps(*base_), (std::map<uint32_t, int64_t>{{1, 1}, {2, 2}}));
  // Without one, the object gains the property at its place in name order.
  const std::vector<std::string> expected{"DmlTimeStamp", "ID", "n", "z"};
  for (const Dml::ObjectPtr& object : base_->Objects()) EXPECT_EQ(PropertyNames(*object), expected);
}

TEST_P(TopLevelStoreTest, NoOpUpdatesReachNothingAndDrawNoStamp) {
  Build();
  CreateEach({1});
  base_->ClearCalls();
  UnitPtr key = KeyOf(1);
  UnitPtr empty = Por::Util::CreateEmptyDiff(F());
  UnitPtr stamp_only = With(Comp({{"DmlTimeStamp", SQW(99)}}), "PackedDiff", Nil());
  auto transaction = BeginSync(*stack_);
  EXPECT_FALSE(UpdateSync(*transaction, *key, *empty));
  EXPECT_FALSE(UpdateSync(*transaction, *key, *stamp_only));
  ASSERT_FALSE(CommitSync(*transaction));
  EXPECT_EQ(base_->Calls(), (std::vector<std::string>{"Begin", "Commit"}));
  CreateEach({2});
  EXPECT_EQ(Stamps(*base_), (std::map<uint32_t, int64_t>{{1, 1}, {2, 2}}));
}

TEST_P(TopLevelStoreTest, AnyOtherUpdateCarriesTheNextStampEvenWhereTheObjectHadNone) {
  std::vector<UnitPtr> stored;
  stored.push_back(KeyedObject(1, {{"v", DW(0)}}));  // no "DmlTimeStamp"
  stored.push_back(KeyedObject(2, {{"DmlTimeStamp", SQW(4)}}));
  Build(stored);
  UnitPtr patch = Por::Util::CreatePackedDiff(*KeyedObject(1, {{"v", DW(0)}}), *KeyedObject(1, {{"v", DW(5)}}), F());
  auto transaction = BeginSync(*stack_);
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(1), *patch));
  ASSERT_FALSE(CommitSync(*transaction));
  const Dml::ObjectPtr updated = base_->Find(Dml::GetObjectId(*KeyedObject(1)));
  EXPECT_EQ(StampOf(*updated), 5);
  EXPECT_EQ(Por::Util::GetUnitValue<uint32_t>(Por::View::UnitLocator(*updated).Child("v").Get()), 5u);
}

TEST_P(TopLevelStoreTest, ARolledBackStampLeavesAGap) {
  Build();
  auto transaction = BeginSync(*stack_);
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(1)));
  ASSERT_FALSE(DmlTest::RollbackSync(*transaction));
  CreateEach({2});
  EXPECT_EQ(Stamps(*base_), (std::map<uint32_t, int64_t>{{2, 2}}));
}

TEST_P(TopLevelStoreTest, ADefinitionRunsItsOperationsStamped) {
  std::vector<UnitPtr> stored;
  stored.push_back(KeyedObject(1, {{"v", DW(0)}, {"DmlTimeStamp", SQW(10)}}));
  Build(stored);
  UnitPtr patch = Por::Util::CreatePackedDiff(*KeyedObject(1, {{"v", DW(0)}}), *KeyedObject(1, {{"v", DW(1)}}), F());
  UnitPtr definition = Definition(
      u"Dml::Operation::BatchOperation",
      {{"Operations",
        Arr({CreateDefinition(2),
             Definition(u"Dml::Operation::BatchOperation", {{"Operations", Arr({CreateDefinition(3)})}}),
             Definition(u"Dml::Operation::UpdateObject", {{"Key", KeyOf(1)}, {"Patch", std::move(patch)}})})}});
  EXPECT_FALSE(RunBatch(*definition));
  // The definition itself is not stored; its operations ran in order.
  EXPECT_EQ(Stamps(*base_), (std::map<uint32_t, int64_t>{{1, 13}, {2, 11}, {3, 12}}));
}

TEST_P(TopLevelStoreTest, ADefinitionWhoseSecondOperationFailsStoresNothing) {
  Build();
  velrun_test::TraceCapture traces;
  UnitPtr definition = Definition(u"Dml::Operation::BatchOperation",
                                  {{"Operations", Arr({CreateDefinition(1), CreateDefinition(1), CreateDefinition(2)})}});
  EXPECT_EQ(RunBatch(*definition).GetCode(), 0xFC0020u);
  EXPECT_TRUE(base_->Objects().empty());
  EXPECT_EQ(LevelsOf(traces, 0xFC0020), std::vector<int32_t>{4});
  // The third operation never ran.
  for (const std::string& call : base_->Calls()) {
    EXPECT_EQ(call.find(TestObjectStore::IdText(Dml::GetObjectId(*KeyedObject(2)))), std::string::npos) << call;
  }
}

TEST_P(TopLevelStoreTest, ADefinitionWithoutOperationsSucceedsAtOnce) {
  Build();
  UnitPtr definition = Definition(u"Dml::Operation::BatchOperation", {});
  EXPECT_FALSE(RunBatch(*definition));
  EXPECT_EQ(base_->Calls(), (std::vector<std::string>{"Begin", "Commit"}));
  // An unknown definition fails before anything is written.
  UnitPtr unknown = Definition(u"Dml::Operation::Nothing", {});
  EXPECT_TRUE(RunBatch(*unknown).HasCode(0xFC0001));
  EXPECT_TRUE(base_->Objects().empty());
}

INSTANTIATE_TEST_SUITE_P(Completion, TopLevelStoreTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "Inline"; });

TEST(TopLevelStore, AFailedStartUpReadBuildsNoStore) {
  struct Case {
    const char* name;
    std::function<void(TestObjectStore&)> prepare;
    uint32_t code;
  };
  const Case cases[] = {
      {"Begin", [](TestObjectStore& s) { s.FailNext("Begin", Common::Error::Create(1, 0xFC0042)); }, 0xFC0042},
      {"Read", [](TestObjectStore& s) { s.FailNext("ReadObjects", Common::Error::Create(1, 0xFC0043)); }, 0xFC0043},
      {"Commit", [](TestObjectStore& s) { s.FailNext("Commit", Common::Error::Create(1, 0xFC0044)); }, 0xFC0044},
      {"NewestWithoutAStamp", [](TestObjectStore& s) { s.Put(*KeyedObject(1)); }, 0xFA0020},
      {"StampNotAnSQWord", [](TestObjectStore& s) { s.Put(*KeyedObject(1, {{"DmlTimeStamp", DW(4)}})); }, 0xFA000A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = std::make_unique<TestObjectStore>(F());
    c.prepare(*base);
    try {
      Dml::BuildDecoratorStack(std::move(base), F());
      ADD_FAILURE() << "built";
    } catch (const Common::Error& error) {
      EXPECT_TRUE(error.HasCode(c.code));
    }
  }
}

TEST(TopLevelStore, TheStartUpReadAsksForTheNewestObjectOnly) {
  auto base = std::make_unique<TestObjectStore>(F());
  for (uint32_t n = 1; n <= 5; ++n) base->Put(*KeyedObject(n, {{"DmlTimeStamp", SQW(n * 3 % 5)}}));
  EXPECT_EQ(Dml::ReadLastTimestamp(*base, F()), 4);
}

TEST(TopLevelStore, TheUpdateStampIsMarkedAddOrUpdate) {
  UnitPtr patch = With(Comp({{"a", DW(1)}}), "PackedDiff", Nil());
  Dml::Impl::UpdateTimestampUnitDecorator stamped(*patch, 9);
  UnitPtr copy = Por::Util::CopyUnit(stamped, F());
  const Por::View::Unit& stamp = Por::View::UnitLocator(*copy).Child("DmlTimeStamp").Get();
  EXPECT_EQ(Por::Util::GetUnitValue<int64_t>(stamp), 9);
  EXPECT_TRUE(Por::Util::HasTrait(stamp, "AddOrUpdate"));
  EXPECT_TRUE(Por::Util::HasTrait(*copy, "PackedDiff"));
  // A unit that is not a composite is shown as it is.
  UnitPtr scalar = DW(3);
  Dml::Impl::CreateTimestampUnitDecorator plain(*scalar, 9);
  EXPECT_EQ(Por::Util::GetUnitValue<uint32_t>(plain), 3u);
}

TEST(TopLevelStore, StampsDrawnOnManyThreadsAreDistinctAndIncreasePerThread) {
  Dml::IncrementalTimestamp timestamp(100);
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::vector<int64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(timestamp.Next());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const std::vector<int64_t>& mine : drawn) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 101);
  EXPECT_EQ(*all.rbegin(), 100 + kThreads * kEach);
}

}  // namespace
