// The registering store over a test-store component, as the "History" store of finished activities:
// admission, moving out, read pruning, error naming, and the registry record it keeps in the
// component across rebuilds and abandoned transactions. Every case runs with the component
// completing inline and on worker threads.
#include "dml/stores/registering_store.h"

#include <gtest/gtest.h>

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/store_reads.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/lent_store.h"
#include "dml/support/test_store.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/unit_value.h"
#include "por/util/unit_compare.h"

namespace {

using namespace Por::Testing;
using DmlTest::CollectingConsumer;
using DmlTest::LentStore;
using DmlTest::RunSync;
using DmlTest::TestObjectStore;

const Common::WString kActivity = u"Tol::History::Plain::Activity";

// A finished activity when `state` is 5, with a key of its own.
UnitPtr Activity(uint32_t n, uint32_t state, UnitPtr result = nullptr) {
  UnitPtr activity = With(DmlTest::KeyedObject(n, {{"State", DW(state)}}), "Is", Str(kActivity));
  if (result != nullptr) Set(*activity, "Result", std::move(result));
  return activity;
}

UnitPtr ActivityPattern(UnitPtr state) {
  UnitPtr pattern = With(Comp({}), "Is", Str(kActivity));
  if (state != nullptr) Set(*pattern, "State", std::move(state));
  return pattern;
}

// Results are indexed by their types ("Is").
Common::WString ResultType(uint32_t code) { return u"Result." + Common::WidenBytes(std::to_string(code)); }
UnitPtr Result(uint32_t code) { return With(Comp({{"Code", DW(code)}}), "Is", Str(ResultType(code))); }
UnitPtr ResultPattern(uint32_t code) { return Comp({{"Result", With(Comp({}), "Is", Str(ResultType(code)))}}); }

// A component whose updates report no images, as a store that skips no-op updates may.
class SilentUpdates final : public Dml::BaseDecoratingObjectStore {
 public:
  using BaseDecoratingObjectStore::BaseDecoratingObjectStore;

 protected:
  std::unique_ptr<Dml::ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<Dml::ObjectStoreTransaction> inner) override {
    class Transaction final : public Dml::DelegatingObjectStoreTransaction {
     public:
      using DelegatingObjectStoreTransaction::DelegatingObjectStoreTransaction;
      std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                               const Dml::ModificationResultPtr&,
                                               Async::ActionHandler& handler) override {
        return GetInner().UpdateObject(object, patch, nullptr, handler);
      }
    };
    return std::make_unique<Transaction>(std::move(inner));
  }
};

// The reports of one write, as "before <n>"/"after <n>" with the object's "n", or "-" when empty.
class RecordingResult final : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& before) override { calls.push_back("before " + Text(before)); }
  void SetAfter(const Dml::ObjectPtr& after) override { calls.push_back("after " + Text(after)); }
  std::vector<std::string> calls;

 private:
  static std::string Text(const Dml::ObjectPtr& object) {
    if (object == nullptr) return "-";
    const Por::View::Unit* n = Por::Util::FindUnitByPath(u".n", *object);
    return n != nullptr ? std::to_string(Por::Util::GetUnitValue<uint32_t>(*n)) : "?";
  }
};

class RegisteringStoreTest : public testing::TestWithParam<bool> {
 protected:
  RegisteringStoreTest() : component_(F(), Options()) {}

  static DmlTest::TestStoreOptions Options() {
    DmlTest::TestStoreOptions options;
    options.complete_on_worker = GetParam();
    return options;
  }

  // A "History" store over the component, as the preset defines it.
  std::unique_ptr<Dml::BaseDecoratingObjectStore> History() {
    return Dml::MakeRegisteringObjectStore(std::make_unique<LentStore>(component_),
                                           Dml::ParseStoreDefinition(u"Feature=SplitHistory"), F());
  }

  static std::unique_ptr<Dml::ObjectStoreTransaction> Begin(Dml::ObjectStore& store) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); });
    EXPECT_FALSE(error);
    return transaction;
  }

  static Common::Error Create(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& object,
                              Dml::ModificationResultPtr result = nullptr) {
    return RunSync([&](Async::ActionHandler& h) { return transaction.CreateObject(object, result, h); });
  }

  // Updates the stored `before` to `after`.
  static Common::Error Update(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& before,
                              const Por::View::Unit& after, Dml::ModificationResultPtr result = nullptr) {
    UnitPtr patch = Por::Util::CreatePackedDiff(before, after, F());
    return RunSync([&](Async::ActionHandler& h) {
      return transaction.UpdateObject(Dml::GetObjectKey(before), *patch, result, h);
    });
  }

  static Common::Error Commit(Dml::ObjectStoreTransaction& transaction) {
    return RunSync([&](Async::ActionHandler& h) { return transaction.Commit(h); });
  }

  // Creates and commits the objects in one transaction.
  static void Seed(Dml::ObjectStore& store, std::initializer_list<const Por::View::Unit*> objects) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(store);
    for (const Por::View::Unit* object : objects) ASSERT_FALSE(Create(*transaction, *object));
    ASSERT_FALSE(Commit(*transaction));
  }

  // The "n" of the objects the pattern reads in a new transaction, and the count it gives.
  static std::vector<uint32_t> Read(Dml::ObjectStore& store, UnitPtr pattern, uint32_t* count = nullptr) {
    Dml::ReportSpecification request = DmlTest::Request(CopyOf(*pattern));
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(store);
    CollectingConsumer objects;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->ReadObjects(request, objects, h); }));
    std::vector<uint32_t> numbers;
    for (const Dml::ObjectPtr& object : objects.objects) {
      const Por::View::Unit* n = Por::Util::FindUnitByPath(u".n", *object);
      numbers.push_back(n != nullptr ? Por::Util::GetUnitValue<uint32_t>(*n) : 0);
    }
    if (count != nullptr) {
      Dml::ReportSpecification counting = DmlTest::Request(std::move(pattern), DmlTest::CounterOptions());
      CollectingConsumer counters;
      EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->ReadCount(counting, counters, h); }));
      EXPECT_EQ(counters.objects.size(), 1u);
      *count = counters.objects.empty() ? 0xFFFFFFFF : Dml::ReportOptions::GetCounterValue(*counters.objects[0]);
    }
    EXPECT_FALSE(Commit(*transaction));
    return numbers;
  }

  static UnitPtr CopyOf(const Por::View::Unit& unit) { return Por::Util::CopyUnit(unit, F()); }

  static std::string Id(const Por::View::Unit& object) { return TestObjectStore::IdText(Dml::GetObjectId(object)); }
  static std::string RecordId() { return TestObjectStore::IdText(Dml::GetIdByKey(*RecordKey())); }
  static UnitPtr RecordKey() { return With(Str(u"History"), "PrimaryKey", Nil()); }

  Dml::ObjectPtr StoredRecord() const { return component_.Find(Dml::GetIdByKey(*RecordKey())); }

  // The component's calls since the last look, without the transaction's own begin and end.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (std::string& call : component_.Calls()) {
      if (call != "Begin" && call != "Commit" && call != "Rollback") calls.push_back(std::move(call));
    }
    component_.ClearCalls();
    return calls;
  }

  TestObjectStore component_;
};

using CallList = std::vector<std::string>;

TEST_P(RegisteringStoreTest, CreatesTheRegistryRecordOnTheFirstLoadAndRestoresItLater) {
  auto store = History();
  Dml::ObjectPtr record = StoredRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(Dml::GetObjectKey(*record), *RecordKey()));
  EXPECT_EQ(Calls(), (CallList{"SelectObjectByKey", "Create " + RecordId()}));

  UnitPtr a = Activity(1, 5, Result(10));
  UnitPtr b = Activity(2, 5, Result(20));
  Seed(*store, {a.get(), b.get()});
  Calls();
  store.reset();

  // A store built again over the same component finds the record and every object through it.
  store = History();
  EXPECT_EQ(Calls(), (CallList{"SelectObjectByKey"}));
  EXPECT_EQ(Read(*store, ResultPattern(10)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(Read(*store, ResultPattern(20)), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Read(*store, ActivityPattern(DW(5))), (std::vector<uint32_t>{1, 2}));
  Calls();

  // A new value updates the record once; known values leave it alone.
  UnitPtr c = Activity(3, 5, Result(30));
  UnitPtr d = Activity(4, 5, Result(10));
  Seed(*store, {c.get(), d.get()});
  EXPECT_EQ(Calls(), (CallList{"Create " + Id(*c), "Update " + RecordId(), "Create " + Id(*d)}));
  EXPECT_EQ(Read(*History(), ResultPattern(30)), (std::vector<uint32_t>{3}));
}

TEST_P(RegisteringStoreTest, AdmitsOnlyObjectsOfItsPattern) {
  auto store = History();
  Calls();
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  UnitPtr finished = Activity(1, 5);
  UnitPtr running = Activity(2, 6);
  auto result = std::make_shared<RecordingResult>();
  EXPECT_FALSE(Create(*transaction, *running, result));
  EXPECT_EQ(result->calls, (CallList{"before -", "after -"}));
  EXPECT_EQ(Calls(), CallList{});  // nothing reaches the component

  result = std::make_shared<RecordingResult>();
  EXPECT_FALSE(Create(*transaction, *finished, result));
  EXPECT_EQ(result->calls, (CallList{"before -", "after 1"}));
  EXPECT_EQ(Calls(), (CallList{"Create " + Id(*finished), "Update " + RecordId()}));
  EXPECT_FALSE(Commit(*transaction));
  EXPECT_EQ(component_.Objects().size(), 2u);  // the activity and the record
}

TEST_P(RegisteringStoreTest, AnUpdateThatLeavesThePatternMovesTheObjectOut) {
  auto store = History();
  UnitPtr finished = Activity(1, 5);
  Seed(*store, {finished.get()});
  Calls();

  // Still finished, with a result: registered again, and the new value recorded.
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  UnitPtr with_result = Activity(1, 5, Result(7));
  auto result = std::make_shared<RecordingResult>();
  EXPECT_FALSE(Update(*transaction, *finished, *with_result, result));
  EXPECT_EQ(result->calls, (CallList{"before 1", "after 1"}));
  EXPECT_EQ(Calls(), (CallList{"Update " + Id(*finished), "Update " + RecordId()}));

  // Running again: deleted here, and the caller sees the object leave.
  UnitPtr reopened = Activity(1, 6, Result(7));
  result = std::make_shared<RecordingResult>();
  EXPECT_FALSE(Update(*transaction, *with_result, *reopened, result));
  EXPECT_EQ(result->calls, (CallList{"before 1", "after -"}));
  EXPECT_EQ(Calls(), (CallList{"Update " + Id(*finished), "Delete " + Id(*finished)}));
  EXPECT_FALSE(Commit(*transaction));
  EXPECT_EQ(component_.Find(Dml::GetObjectId(*finished)), nullptr);
  EXPECT_EQ(Read(*store, ResultPattern(7)), std::vector<uint32_t>{});  // the value stays registered
}

// An update that moves the object out and changes its key deletes it under its new key.
TEST_P(RegisteringStoreTest, AnUpdateThatLeavesThePatternWithANewKeyMovesTheObjectOut) {
  auto store = History();
  UnitPtr finished = Activity(1, 5);
  Seed(*store, {finished.get()});
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  UnitPtr moved = Activity(1, 6);
  Set(*moved, "ID", DmlTest::KeyOf(2));
  auto result = std::make_shared<RecordingResult>();
  EXPECT_FALSE(Update(*transaction, *finished, *moved, result));
  EXPECT_EQ(result->calls, (CallList{"before 1", "after -"}));
  EXPECT_FALSE(Commit(*transaction));
  EXPECT_EQ(component_.Find(Dml::GetObjectId(*finished)), nullptr);
  EXPECT_EQ(component_.Find(Dml::GetObjectId(*moved)), nullptr);
}

TEST_P(RegisteringStoreTest, ADefinitionWithoutPatternOrConfigurationAdmitsEverything) {
  auto store = Dml::MakeRegisteringObjectStore(std::make_unique<LentStore>(component_),
                                               Dml::ParseStoreDefinition(u"StoreName=All"), F());
  UnitPtr running = Activity(1, 6);
  UnitPtr plain = DmlTest::KeyedObject(2, {{"State", DW(1)}});
  Seed(*store, {running.get(), plain.get()});
  Calls();
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  auto result = std::make_shared<RecordingResult>();
  EXPECT_FALSE(Update(*transaction, *running, *Activity(1, 5), result));
  EXPECT_EQ(result->calls, (CallList{"before 1", "after 1"}));
  EXPECT_FALSE(Commit(*transaction));
  EXPECT_EQ(Calls(), (CallList{"Update " + Id(*running)}));
  uint32_t count = 0;
  EXPECT_EQ(Read(*store, Comp({{"State", DW(1)}}), &count), (std::vector<uint32_t>{2}));
  EXPECT_EQ(count, 1u);

  // A configuration that does not parse fails the construction, before the component is asked.
  EXPECT_THROW(Dml::MakeRegisteringObjectStore(std::make_unique<LentStore>(component_),
                                               Dml::ParseStoreDefinition(u"StoreRegistryConfiguration=Discrete(State)"),
                                               F()),
               Common::Error);
}

TEST_P(RegisteringStoreTest, AStoreWithoutIndexKeepsARecordOfItsNameAlone) {
  auto store = Dml::MakeRegisteringObjectStore(std::make_unique<LentStore>(component_), "History", nullptr,
                                               Dml::RegistryMaker(), F());
  Dml::ObjectPtr record = StoredRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*record, *Comp({{"RegistryID", RecordKey()}})));
  Calls();
  UnitPtr a = Activity(1, 6, Result(10));
  Seed(*store, {a.get()});
  EXPECT_EQ(Calls(), (CallList{"Create " + Id(*a)}));
  EXPECT_EQ(Read(*store, ResultPattern(10)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(Read(*store, ResultPattern(20)), std::vector<uint32_t>{});
  EXPECT_EQ(Calls(), (CallList{"ReadObjects", "ReadObjects"}));
}

// The record is the store's own: a read of everything, a count and a select of its key do not
// find it, and the caller can neither change nor delete it.
TEST_P(RegisteringStoreTest, TheRegistryRecordIsNotOneOfTheCallersObjects) {
  auto store = History();
  UnitPtr finished = Activity(1, 5, Result(10));
  Seed(*store, {finished.get()});
  uint32_t count = 0;
  EXPECT_EQ(Read(*store, Comp({}), &count), (std::vector<uint32_t>{1}));
  EXPECT_EQ(count, 1u);

  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  UnitPtr key = RecordKey();
  CollectingConsumer selected;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*key, selected, h); }));
  EXPECT_TRUE(selected.objects.empty());
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(
      RunSync([&](Async::ActionHandler& h) { return transaction->DeleteObject(*key, nullptr, h); })));
  UnitPtr patch = Por::Util::CreatePackedDiff(*Comp({}), *Comp({{"x", DW(1)}}), F());
  const Common::Error updated =
      RunSync([&](Async::ActionHandler& h) { return transaction->UpdateObject(*key, *patch, nullptr, h); });
  EXPECT_TRUE(updated.HasCode(Dml::ErrorCode::kCustomStoreFailure));
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(updated.GetCause()));
  EXPECT_FALSE(Commit(*transaction));

  // The record is untouched, so a store built again still finds the object through its index.
  Calls();
  Dml::ObjectPtr record = StoredRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Por::Util::FindUnitByPath(u".x", *record), nullptr);
  EXPECT_EQ(Read(*History(), ResultPattern(10)), (std::vector<uint32_t>{1}));
}

TEST_P(RegisteringStoreTest, AnUpdateThatReportsNothingKeepsTheObject) {
  auto store = Dml::MakeRegisteringObjectStore(
      std::make_unique<SilentUpdates>(std::make_unique<LentStore>(component_)),
      Dml::ParseStoreDefinition(u"Feature=SplitHistory"), F());
  UnitPtr finished = Activity(1, 5);
  Seed(*store, {finished.get()});
  Calls();
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  EXPECT_FALSE(Update(*transaction, *finished, *finished));
  EXPECT_FALSE(Commit(*transaction));
  EXPECT_EQ(Calls(), (CallList{"Update " + Id(*finished)}));
  EXPECT_NE(component_.Find(Dml::GetObjectId(*finished)), nullptr);
}

TEST_P(RegisteringStoreTest, ReadsTheRegistryRulesOutNeverReachTheComponent) {
  auto store = History();
  UnitPtr a = Activity(1, 5, Result(10));
  UnitPtr b = Activity(2, 5, Result(20));
  Seed(*store, {a.get(), b.get()});
  Calls();

  struct ReadCase {
    const char* what;
    UnitPtr pattern;
    std::vector<uint32_t> found;
    bool reaches_component;
  };
  ReadCase cases[] = {
      {"a registered state", ActivityPattern(DW(5)), {1, 2}, true},
      {"a state never registered", ActivityPattern(DW(7)), {}, false},
      {"a result never registered", ResultPattern(30), {}, false},
      {"another type", With(Comp({}), "Is", Str(u"Other")), {}, false},
      {"no condition the registry knows", Comp({{"n", DW(2)}}), {2}, true},
      {"a range it cannot judge", ActivityPattern(With(DW(0), "Greater", DW(4))), {1, 2}, true},
  };
  for (ReadCase& c : cases) {
    uint32_t count = 0;
    EXPECT_EQ(Read(*store, std::move(c.pattern), &count), c.found) << c.what;
    EXPECT_EQ(count, c.found.size()) << c.what;
    const CallList calls = Calls();
    EXPECT_EQ(calls.empty(), !c.reaches_component) << c.what;
  }

  // An iteration ruled out hands out an iterator over nothing.
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
  Dml::ReportSpecification request = DmlTest::Request(ActivityPattern(DW(7)));
  std::unique_ptr<Dml::ObjectIterator> iterator;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->BeginIteration(request, iterator, h); }));
  ASSERT_NE(iterator, nullptr);
  EXPECT_FALSE(iterator->IsValid());
}

TEST_P(RegisteringStoreTest, NamesComponentFailuresAfterTheStore) {
  const Common::Error failure = Common::Error::Create(1, 0x00AB0001);
  struct FailureCase {
    const char* call;
    bool named;
  };
  const FailureCase cases[] = {{"Create", true}, {"Update", true}, {"Commit", true}, {"ReadObjects", true},
                               {"ReadCount", true}, {"Delete", false}, {"SelectObjectByKey", false},
                               {"Rollback", false}};
  auto store = History();
  UnitPtr stored = Activity(1, 5);
  Seed(*store, {stored.get()});
  for (const FailureCase& c : cases) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
    component_.FailNext(c.call, failure);
    const std::string call = c.call;
    UnitPtr created = Activity(2, 5);
    CollectingConsumer consumer;
    Dml::ReportSpecification request = DmlTest::Request(ActivityPattern(DW(5)), call == "ReadCount"
                                                                                    ? DmlTest::CounterOptions()
                                                                                    : nullptr);
    Common::Error error;
    if (call == "Create") error = Create(*transaction, *created);
    if (call == "Update") error = Update(*transaction, *stored, *Activity(1, 5, Result(1)));
    if (call == "Commit") error = Commit(*transaction);
    if (call == "ReadObjects" || call == "ReadCount" || call == "SelectObjectByKey") {
      if (call == "SelectObjectByKey") request = DmlTest::Request(CopyOf(Dml::GetObjectKey(*stored)));
      error = RunSync([&](Async::ActionHandler& h) {
        return call == "ReadCount" ? transaction->ReadCount(request, consumer, h)
                                   : call == "ReadObjects" ? transaction->ReadObjects(request, consumer, h)
                                                           : transaction->SelectObjectByKey(
                                                                 Dml::GetObjectKey(*stored), consumer, h);
      });
    }
    if (call == "Delete") {
      error = RunSync([&](Async::ActionHandler& h) {
        return transaction->DeleteObject(Dml::GetObjectKey(*stored), nullptr, h);
      });
    }
    if (call == "Rollback") error = RunSync([&](Async::ActionHandler& h) { return transaction->Rollback(h); });
    ASSERT_TRUE(error) << c.call;
    if (c.named) {
      EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kCustomStoreFailure) << c.call;
      EXPECT_EQ(error.GetText(), u"DML: An error occurred in custom store 'History'.") << c.call;
      EXPECT_EQ(error.GetCause().GetCode(), failure.GetCode()) << c.call;
    } else {
      EXPECT_EQ(error.GetCode(), failure.GetCode()) << c.call;
    }
    if (call != "Commit" && call != "Rollback") {
      RunSync([&](Async::ActionHandler& h) { return transaction->Rollback(h); });
    }
  }
}

// Ends a transaction in one of the ways that leaves its changes out of the component.
enum class Ending { kRollback, kDestroy, kFailedCommit };

class AbandonedRegistrationTest : public RegisteringStoreTest {
 protected:
  void Abandon(std::unique_ptr<Dml::ObjectStoreTransaction> transaction, Ending ending) {
    switch (ending) {
      case Ending::kRollback:
        EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->Rollback(h); }));
        break;
      case Ending::kDestroy:
        break;
      case Ending::kFailedCommit:
        component_.FailNext("Commit", Common::Error::Create(1, 0x00AB0002));
        EXPECT_TRUE(Commit(*transaction));
        break;
    }
  }
};

TEST_P(AbandonedRegistrationTest, AValueOfAnAbandonedTransactionIsRecordedWhenItComesAgain) {
  for (Ending ending : {Ending::kRollback, Ending::kDestroy, Ending::kFailedCommit}) {
    SCOPED_TRACE(static_cast<int>(ending));
    const uint32_t base = 100 * (static_cast<uint32_t>(ending) + 1);
    auto store = History();
    UnitPtr other = Activity(base, 5, Result(base + 50));  // so that results are indexed at all
    Seed(*store, {other.get()});
    UnitPtr abandoned = Activity(base + 1, 5, Result(base));
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin(*store);
    ASSERT_FALSE(Create(*transaction, *abandoned));
    Abandon(std::move(transaction), ending);

    UnitPtr kept = Activity(base + 2, 5, Result(base));
    Seed(*store, {kept.get()});
    EXPECT_EQ(Read(*store, ResultPattern(base)), (std::vector<uint32_t>{base + 2}));
    EXPECT_EQ(Read(*History(), ResultPattern(base)), (std::vector<uint32_t>{base + 2}));
  }
}

TEST_P(RegisteringStoreTest, AComponentWhoseRegistryFailedToLoadAnswersEveryRead) {
  UnitPtr a = Activity(1, 5, Result(10));
  Seed(*History(), {a.get()});

  component_.FailNext("SelectObjectByKey", Common::Error::Create(1, 0x00AB0003));
  auto store = History();
  EXPECT_FALSE(static_cast<const Dml::RegisteringObjectStore&>(*store).GetRegistry().IsKnown());
  component_.FailNext("SelectObjectByKey", Common::Error::Create(1, 0x00AB0003));
  // An index that knows nothing would rule out every activity: it is not asked while loading fails.
  uint32_t count = 0;
  EXPECT_EQ(Read(*store, ActivityPattern(DW(5)), &count), (std::vector<uint32_t>{1}));
  EXPECT_EQ(count, 1u);
  // The next transaction loads the record, and pruning resumes.
  EXPECT_EQ(Read(*store, ActivityPattern(DW(5))), (std::vector<uint32_t>{1}));
  Calls();
  EXPECT_EQ(Read(*store, ActivityPattern(DW(7))), std::vector<uint32_t>{});
  EXPECT_EQ(Calls(), CallList{});

  // Writes load it before registering.
  component_.FailNext("Begin", Common::Error::Create(1, 0x00AB0004));
  store = History();
  UnitPtr b = Activity(2, 5, Result(20));
  Seed(*store, {b.get()});
  EXPECT_EQ(Read(*History(), ResultPattern(20)), (std::vector<uint32_t>{2}));
  EXPECT_EQ(Read(*History(), ResultPattern(10)), (std::vector<uint32_t>{1}));
}

INSTANTIATE_TEST_SUITE_P(Component, RegisteringStoreTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "Inline"; });
INSTANTIATE_TEST_SUITE_P(Component, AbandonedRegistrationTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "Inline"; });

}  // namespace
