// The composite store over two definition stores (registering stores over test stores, objects of
// "kind" "a" and "b") and a common store (the common store wrapper over a test store), with the
// test stores completing inline and on worker threads.
#include "dml/stores/composite_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/value_text.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/common_store_wrapper.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/registering_store.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/lent_store.h"
#include "dml/support/test_store.h"
#include "por/util/diff.h"
#include "por/util/patterns.h"

namespace {

using namespace Por::Testing;
using DmlTest::LentStore;
using DmlTest::RunSync;
using DmlTest::Share;
using DmlTest::TestObjectStore;

class Recorder : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& object) override { before = object; }
  void SetAfter(const Dml::ObjectPtr& object) override { after = object; }
  Dml::ObjectPtr before;
  Dml::ObjectPtr after;
};

UnitPtr Object(uint32_t n, const char16_t* kind, uint32_t rank = 0) {
  return DmlTest::KeyedObject(n, {{"kind", Str(kind)}, {"rank", DW(rank)}});
}
UnitPtr KindPattern(const char16_t* kind) { return Comp({{"kind", Str(kind)}}); }
Common::Guid Id(uint32_t n) { return Dml::GetIdByKey(*DmlTest::KeyOf(n)); }

class CompositeStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  CompositeStoreTest()
      : a_(F(), DmlTest::TestStoreOptions{GetParam()}),
        b_(F(), DmlTest::TestStoreOptions{GetParam()}),
        common_(F(), DmlTest::TestStoreOptions{GetParam()}) {
    Dml::ObjectStoreBuilder builder;
    builder.AddStore(Definition(a_, "StoreA", u"a"));
    builder.AddStore(Definition(b_, "StoreB", u"b"));
    builder.AddStore(std::make_unique<Dml::CommonStoreWrapper>(
        std::make_unique<LentStore>(common_), Dml::PatternList{Share(KindPattern(u"a")), Share(KindPattern(u"b"))}));
    store_ = builder.Build(F());
    for (TestObjectStore* s : {&a_, &b_, &common_}) s->ClearCalls();
  }

  static std::unique_ptr<Dml::ObjectStore> Definition(TestObjectStore& component, const char* name,
                                                      const char16_t* kind) {
    return std::make_unique<Dml::RegisteringObjectStore>(std::make_unique<LentStore>(component), name,
                                                         Share(KindPattern(kind)), Dml::RegistryMaker(), F());
  }

  std::unique_ptr<Dml::ObjectStoreTransaction> Begin() {
    Common::Error error;
    auto transaction = DmlTest::BeginSync(*store_, &error);
    EXPECT_FALSE(error);
    return transaction;
  }

  static bool Asked(const TestObjectStore& store, const std::string& call) {
    for (const std::string& logged : store.Calls()) {
      if (logged.rfind(call, 0) == 0) return true;
    }
    return false;
  }

  static Common::Error Create(Dml::ObjectStoreTransaction& t, const Por::View::Unit& object,
                              const Dml::ModificationResultPtr& result = nullptr) {
    return RunSync([&](Async::ActionHandler& h) { return t.CreateObject(object, result, h); });
  }

  TestObjectStore a_;
  TestObjectStore b_;
  TestObjectStore common_;
  std::unique_ptr<Dml::ObjectStore> store_;
};

TEST_P(CompositeStoreTest, CreatesGoToTheFirstStoreThatTakesThem) {
  auto t = Begin();
  auto result = std::make_shared<Recorder>();
  ASSERT_FALSE(Create(*t, *Object(1, u"b"), result));
  EXPECT_NE(result->after, nullptr);
  ASSERT_FALSE(Create(*t, *Object(2, u"other")));
  ASSERT_FALSE(DmlTest::CommitSync(*t));
  EXPECT_NE(b_.Find(Id(1)), nullptr);
  EXPECT_EQ(common_.Find(Id(1)), nullptr);
  EXPECT_NE(common_.Find(Id(2)), nullptr);
  EXPECT_EQ(a_.Find(Id(2)), nullptr);
  // The common store was asked for object 2 only.
  std::vector<std::string> creates;
  for (const std::string& call : common_.Calls()) {
    if (call.rfind("Create", 0) == 0) creates.push_back(call);
  }
  EXPECT_EQ(creates, (std::vector<std::string>{"Create " + TestObjectStore::IdText(Id(2))}));
}

TEST_P(CompositeStoreTest, AnObjectThatExistsIsNotStoredTwice) {
  a_.Put(*Object(1, u"a"));
  auto t = Begin();
  Common::Error error = Create(*t, *Object(1, u"a"));
  EXPECT_TRUE(error.HasCode(Dml::ErrorCode::kCompositeStoreFailure));
  EXPECT_TRUE(error.HasCode(Dml::ErrorCode::kObjectExists));
  ASSERT_FALSE(DmlTest::CommitSync(*t));
  EXPECT_EQ(common_.Find(Id(1)), nullptr);
}

// A definition store that reports every create as done and then fails it.
class TakesAndFails final : public Dml::BaseDecoratingObjectStore {
 public:
  using BaseDecoratingObjectStore::BaseDecoratingObjectStore;

 protected:
  class Transaction final : public Dml::DelegatingObjectStoreTransaction {
   public:
    using DelegatingObjectStoreTransaction::DelegatingObjectStoreTransaction;
    std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit&, const Dml::ModificationResultPtr& result,
                                             Async::ActionHandler& handler) override {
      Dml::NotifyModification(result, nullptr, Share(Object(99, u"a")));
      return Async::CompleteWithResult(Common::Error::Create(0x41, 0xFC0011), handler);
    }
  };
  std::unique_ptr<Dml::ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<Dml::ObjectStoreTransaction> inner) override {
    return std::make_unique<Transaction>(std::move(inner));
  }
};

TEST_P(CompositeStoreTest, AStoreThatTookTheObjectAndFailedFailsTheCreate) {
  Dml::ObjectStoreBuilder builder;
  builder.AddStore(std::make_unique<TakesAndFails>(std::make_unique<LentStore>(a_)));
  builder.AddStore(std::make_unique<LentStore>(common_));
  store_ = builder.Build(F());
  auto t = Begin();
  Common::Error error = Create(*t, *Object(1, u"a"));
  EXPECT_TRUE(error.HasCode(Dml::ErrorCode::kCompositeStoreFailure));
  EXPECT_TRUE(error.HasCode(0xFC0011));
  EXPECT_FALSE(Asked(common_, "Create"));
}

TEST_P(CompositeStoreTest, DeletesAndSelects) {
  common_.Put(*Object(1, u"other"));
  a_.Put(*Object(2, u"a"));
  common_.Put(*Object(2, u"a"));
  auto t = Begin();
  // Held only by the last component: the others' not-found answers do not fail the delete.
  UnitPtr key1 = DmlTest::KeyOf(1);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return t->DeleteObject(*key1, nullptr, h); }));
  // A key in two components selects two objects.
  DmlTest::CollectingConsumer selected;
  UnitPtr key2 = DmlTest::KeyOf(2);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return t->SelectObjectByKey(*key2, selected, h); }));
  EXPECT_EQ(selected.objects.size(), 2u);
  ASSERT_FALSE(DmlTest::CommitSync(*t));
  EXPECT_EQ(common_.Find(Id(1)), nullptr);
}

TEST_P(CompositeStoreTest, AnUpdateThatMatchesADefinitionMovesTheObject) {
  common_.Put(*Object(1, u"other"));
  auto t = Begin();
  auto result = std::make_shared<Recorder>();
  UnitPtr patch = Por::Util::CreatePackedDiff(*Object(1, u"other"), *Object(1, u"a"), F());
  UnitPtr key = DmlTest::KeyOf(1);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return t->UpdateObject(*key, *patch, result, h); }));
  ASSERT_NE(result->before, nullptr);
  ASSERT_NE(result->after, nullptr);
  EXPECT_TRUE(Por::Util::MatchesPattern(*result->before, *KindPattern(u"other")));
  EXPECT_TRUE(Por::Util::MatchesPattern(*result->after, *KindPattern(u"a")));
  ASSERT_FALSE(DmlTest::CommitSync(*t));
  EXPECT_EQ(common_.Find(Id(1)), nullptr);
  EXPECT_NE(a_.Find(Id(1)), nullptr);
}

TEST_P(CompositeStoreTest, AMoveLeavesTheObjectInOneComponent) {
  // Object `from`, "other" in the common store, is updated to kind "a" and key `to`. A move that
  // succeeds leaves the new state in store "a" alone; one that fails leaves one holder, and a failed
  // create puts the object back into the common store as it was.
  struct Case {
    const char* name;
    uint32_t from;
    uint32_t to;
    std::function<void()> arrange;
    uint32_t code;                // of the failure, 0 when the update succeeds
    const char16_t* common_kind;  // of the object left in the common store under `from`, or null
  };
  const Case cases[] = {
      {"KeyKept", 1, 1, [] {}, 0, nullptr},
      {"KeyChanged", 2, 12, [] {}, 0, nullptr},
      {"NewKeyHeldElsewhere", 3, 13, [this] { b_.Put(*Object(13, u"b")); },
       Dml::ErrorCode::kObjectExists, u"other"},
      {"CreateFails", 4, 4,
       [this] { a_.FailNext("Create", Dml::Errors::MakeObjectExists(0x45, *Object(4, u"a"))); },
       Dml::ErrorCode::kObjectExists, u"other"},
      {"CommonDeleteFails", 5, 5,
       [this] { common_.FailNext("Delete", Common::Error::Create(0x46, 0xFC0011)); }, 0xFC0011,
       u"a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common_.Put(*Object(c.from, u"other"));
    c.arrange();
    auto t = Begin();
    UnitPtr after = Object(c.from, u"a");
    Set(*after, "ID", DmlTest::KeyOf(c.to));
    UnitPtr patch = Por::Util::CreatePackedDiff(*Object(c.from, u"other"), *after, F());
    UnitPtr key = DmlTest::KeyOf(c.from);
    auto result = std::make_shared<Recorder>();
    Common::Error error = RunSync([&](Async::ActionHandler& h) { return t->UpdateObject(*key, *patch, result, h); });
    if (c.code == 0) {
      ASSERT_FALSE(error) << Common::WStringToNarrow(error.GetText());
      ASSERT_NE(result->after, nullptr);
      EXPECT_EQ(Dml::GetObjectId(*result->after), Id(c.to));
    } else {
      EXPECT_TRUE(error.HasCode(Dml::ErrorCode::kCompositeStoreFailure));
      EXPECT_TRUE(error.HasCode(c.code));
    }
    ASSERT_FALSE(DmlTest::CommitSync(*t));
    Dml::ObjectPtr moved = a_.Find(Id(c.to));
    EXPECT_EQ(moved != nullptr, c.code == 0);
    if (moved != nullptr) {
      EXPECT_TRUE(Por::Util::MatchesPattern(*moved, *KindPattern(u"a")));
    }
    Dml::ObjectPtr left = common_.Find(Id(c.from));
    ASSERT_EQ(left != nullptr, c.common_kind != nullptr);
    if (left != nullptr) {
      EXPECT_TRUE(Por::Util::MatchesPattern(*left, *KindPattern(c.common_kind)));
    }
    if (c.to != c.from) {
      EXPECT_EQ(common_.Find(Id(c.to)), nullptr);
    }
  }
}

TEST_P(CompositeStoreTest, CountsAddUp) {
  for (uint32_t n = 1; n <= 2; ++n) a_.Put(*Object(n, u"a"));
  for (uint32_t n = 10; n < 15; ++n) common_.Put(*Object(n, u"other"));
  auto t = Begin();
  std::vector<Dml::ObjectPtr> counted = DmlTest::ReadSync(*t, DmlTest::Request(Comp({{"rank", DW(0)}}), DmlTest::CounterOptions()), true);
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_TRUE(Por::Util::MatchesPattern(*counted[0], *Comp({{"CounterValue", DW(7)}})));
}

TEST_P(CompositeStoreTest, AFailingBeginLeavesTheLaterEntriesEmpty) {
  b_.FailNext("Begin", Common::Error::Create(0x42, 0xFC0011));
  std::unique_ptr<Dml::ObjectStoreTransaction> t;
  Common::Error error = RunSync([&](Async::ActionHandler& h) { return store_->BeginTransaction(t, h); });
  EXPECT_TRUE(error.HasCode(0xFC0011));
  auto* composite = dynamic_cast<Dml::CompositeObjectStore::Transaction*>(t.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_NE(composite->Entries()[0], nullptr);
  EXPECT_EQ(composite->Entries()[1], nullptr);
  EXPECT_EQ(composite->Entries()[2], nullptr);
  EXPECT_FALSE(DmlTest::RollbackSync(*t));
}

TEST_P(CompositeStoreTest, AFailingCommitLeavesTheOthersCommitted) {
  auto t = Begin();
  ASSERT_FALSE(Create(*t, *Object(1, u"a")));
  ASSERT_FALSE(Create(*t, *Object(2, u"other")));
  a_.FailNext("Commit", Common::Error::Create(0x43, 0xFC0011));
  Common::Error error = DmlTest::CommitSync(*t);
  EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kCompositeStoreFailure);  // nothing wrapped around it
  Common::Error composite = error.FindByCode(Dml::ErrorCode::kCompositeStoreFailure);
  EXPECT_EQ(composite.GetText(), Common::WString(u"DML: Composite store operation 'Commit' has failed."));
  EXPECT_TRUE(composite.GetCause().HasCode(0xFC0011));
  EXPECT_NE(common_.Find(Id(2)), nullptr);
  EXPECT_EQ(a_.Find(Id(1)), nullptr);
}

TEST_P(CompositeStoreTest, RollbackReachesEveryComponent) {
  // Under ThreadSanitizer with worker completion: the components' rollbacks run at once.
  for (int round = 0; round < 50; ++round) {
    auto t = Begin();
    ASSERT_FALSE(Create(*t, *Object(1, u"a")));
    ASSERT_FALSE(Create(*t, *Object(2, u"b")));
    ASSERT_FALSE(Create(*t, *Object(3, u"other")));
    if (round % 5 == 4) b_.FailNext("Rollback", Common::Error::Create(0x44, 0xFC0011));
    Common::Error error = DmlTest::RollbackSync(*t);
    EXPECT_EQ(error.HasCode(0xFC0011), round % 5 == 4);
    t.reset();
  }
  EXPECT_EQ(a_.Find(Id(1)), nullptr);
  EXPECT_EQ(b_.Find(Id(2)), nullptr);
  EXPECT_EQ(common_.Find(Id(3)), nullptr);
}

TEST_P(CompositeStoreTest, IdsStayUniqueAcrossComponents) {
  // Each case puts object n (of kind `kind`) where another component holds id n already: a create,
  // or an update of object `from` (held by the common store as "other") that gives it key n. The
  // write fails as "exists", and after the rollback id n has its one holder.
  struct Case {
    uint32_t n;
    TestObjectStore* holder;
    const char16_t* held_kind;
    uint32_t from;  // 0: a create
    const char16_t* kind;
  };
  const Case cases[] = {
      {1, &common_, u"other", 0, u"a"},  // taken in a later component than the one that takes it
      {2, &a_, u"a", 0, u"b"},           // taken in an earlier one, which declines the create
      {3, &b_, u"b", 10, u"other"},      // the common store keeps the object under the new key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    c.holder->Put(*Object(c.n, c.held_kind));
    if (c.from != 0) common_.Put(*Object(c.from, u"other"));
    auto t = Begin();
    Common::Error error;
    if (c.from != 0) {
      UnitPtr moved = Object(c.from, u"other");
      Set(*moved, "ID", DmlTest::KeyOf(c.n));
      UnitPtr patch = Por::Util::CreatePackedDiff(*Object(c.from, u"other"), *moved, F());
      UnitPtr key = DmlTest::KeyOf(c.from);
      error = RunSync([&](Async::ActionHandler& h) { return t->UpdateObject(*key, *patch, nullptr, h); });
    } else {
      error = Create(*t, *Object(c.n, c.kind));
    }
    EXPECT_TRUE(error.HasCode(Dml::ErrorCode::kCompositeStoreFailure));
    EXPECT_TRUE(error.HasCode(Dml::ErrorCode::kObjectExists));
    // Nothing of the write is left in the transaction.
    ASSERT_FALSE(DmlTest::CommitSync(*t));
    size_t holders = 0;
    for (TestObjectStore* s : {&a_, &b_, &common_}) holders += s->Find(Id(c.n)) != nullptr;
    EXPECT_EQ(holders, 1u);
    if (c.from != 0) {
      EXPECT_NE(common_.Find(Id(c.from)), nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Completion, CompositeStoreTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Worker" : "Inline"; });

}  // namespace
