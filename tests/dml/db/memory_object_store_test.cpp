// The in-memory store: the store contract, and undo of what a transaction that does not commit wrote.
#include "dml/db/memory_object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "dml/db/protocols_repository.h"
#include "dml/object_key.h"

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/stores/store_conformance.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/patterns.h"
#include "por/util/sort_keys.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

const Dml::PatternFactory& Patterns() {
  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  return *patterns;
}

// Made as a core makes its store: the type the descriptor names, then a store of that type.
INSTANTIATE_TEST_SUITE_P(MemoryStore, StoreConformance,
                         testing::Values(StoreUnderTest{"Memory", [](Por::Construction::UnitFactory& factory) {
                           std::unique_ptr<Dml::ObjectStoreType> type =
                               Dml::Detail::StaticProtocolsRepository().CreateStoreType(u"in-memory://");
                           return type->CreateStore(factory, Patterns(), "");
                         }, false, true}),
                         StoreName);

UnitPtr Diff(const Por::View::Unit& from, const Por::View::Unit& to) {
  return Por::Util::CreatePackedDiff(from, to, F());
}

std::vector<Dml::ObjectPtr> All(Dml::ObjectStoreTransaction& transaction) {
  return ReadSync(transaction, Request(Comp({})));
}

Common::Error DeleteSync(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& key) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.DeleteObject(key, nullptr, h); });
}

class MemoryStoreTest : public testing::Test {
 protected:
  MemoryStoreTest() : store_(F(), Patterns()) {
    auto transaction = BeginSync(store_);
    for (uint32_t n = 1; n <= 5; ++n) EXPECT_FALSE(CreateSync(*transaction, *KeyedObject(n)));
    EXPECT_FALSE(CommitSync(*transaction));
    before_ = All(*BeginSync(store_));
  }

  // Creates, updates (one of them moving an object to a new id), deletes, and writes that undo each
  // other, all in `transaction`.
  void WriteEverything(Dml::ObjectStoreTransaction& transaction) {
    UnitPtr moved = KeyedObject(3);
    Set(*moved, "ID", KeyOf(7));
    ASSERT_FALSE(CreateSync(transaction, *KeyedObject(6)));
    ASSERT_FALSE(UpdateSync(transaction, *KeyOf(2), *Diff(*KeyedObject(2), *KeyedObject(2, {{"v", DW(1)}}))));
    ASSERT_FALSE(UpdateSync(transaction, *KeyOf(3), *Diff(*KeyedObject(3), *moved)));
    ASSERT_FALSE(DeleteSync(transaction, *KeyOf(4)));
    ASSERT_FALSE(CreateSync(transaction, *KeyedObject(4, {{"v", DW(2)}})));
    ASSERT_FALSE(DeleteSync(transaction, *KeyOf(1)));
    ASSERT_FALSE(UpdateSync(transaction, *KeyOf(6), *Diff(*KeyedObject(6), *KeyedObject(6, {{"v", DW(3)}}))));
    ASSERT_EQ(All(transaction).size(), 5u);
  }

  // The same stored units as before, in the same order.
  void ExpectUnchanged() {
    std::vector<Dml::ObjectPtr> now = All(*BeginSync(store_));
    EXPECT_EQ(now, before_);
  }

  Dml::MemoryObjectStore store_;
  std::vector<Dml::ObjectPtr> before_;
};

TEST_F(MemoryStoreTest, RollbackRestoresTheStoreExactly) {
  auto transaction = BeginSync(store_);
  WriteEverything(*transaction);
  EXPECT_FALSE(RollbackSync(*transaction));
  EXPECT_EQ(All(*transaction), before_);
  transaction.reset();
  ExpectUnchanged();
}

// The abandoned transaction is undone before the waiting one is admitted: the waiter's first look,
// made from its completion, already sees the store as it was.
TEST_F(MemoryStoreTest, DestroyingAnUncommittedTransactionUndoesItBeforeTheNextBegins) {
  auto first = BeginSync(store_);
  WriteEverything(*first);
  struct Waiter final : Async::ActionHandler {
    void OnCompletion(Common::Error result) override {
      error = result;
      seen = All(*transaction);
      done = true;
    }
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
    Common::Error error;
    std::vector<Dml::ObjectPtr> seen;
    bool done = false;
  } waiter;
  std::shared_ptr<Async::Job> job = store_.BeginTransaction(waiter.transaction, waiter);
  EXPECT_FALSE(waiter.done);
  first.reset();
  ASSERT_TRUE(waiter.done);
  EXPECT_FALSE(waiter.error);
  EXPECT_EQ(waiter.seen, before_);
  waiter.transaction.reset();
  ExpectUnchanged();
}

TEST_F(MemoryStoreTest, CommittedChangesStayAndLaterRollbacksLeaveThem) {
  auto transaction = BeginSync(store_);
  ASSERT_FALSE(DeleteSync(*transaction, *KeyOf(1)));
  ASSERT_FALSE(CommitSync(*transaction));
  transaction = BeginSync(store_);
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(9)));
  EXPECT_FALSE(RollbackSync(*transaction));
  transaction.reset();
  std::vector<Dml::ObjectPtr> expected = before_;
  const Common::Guid deleted = Dml::GetIdByKey(*KeyOf(1));
  expected.erase(std::find_if(expected.begin(), expected.end(),
                              [&](const Dml::ObjectPtr& object) { return Dml::GetObjectId(*object) == deleted; }));
  EXPECT_EQ(All(*BeginSync(store_)), expected);
}

std::vector<uint32_t> Numbers(const std::vector<Dml::ObjectPtr>& objects) {
  std::vector<uint32_t> numbers;
  for (const Dml::ObjectPtr& object : objects) {
    numbers.push_back(Por::Util::GetUnitValue<uint32_t>(*Por::Util::FindUnitByPath(u".n", *object)));
  }
  return numbers;
}

TEST_F(MemoryStoreTest, UnsortedAndTiedReadsFollowIdOrder) {
  std::vector<uint32_t> in_id_order = {1, 2, 3, 4, 5};
  std::sort(in_id_order.begin(), in_id_order.end(), [](uint32_t a, uint32_t b) {
    return Dml::GetObjectId(*KeyedObject(a)) < Dml::GetObjectId(*KeyedObject(b));
  });
  auto transaction = BeginSync(store_);
  EXPECT_EQ(Numbers(All(*transaction)), in_id_order);
  UnitPtr paged = Comp({{"LimitOptions", DW(1)}, {"OffsetOptions", DW(2)}});
  EXPECT_EQ(Numbers(ReadSync(*transaction, Request(Comp({}), std::move(paged)))), std::vector<uint32_t>{in_id_order[2]});
  // Every object lacks "absent": all keys tie.
  UnitPtr tied = Comp({{"SortingOptions", Arr({SortKey("absent", true)})}});
  EXPECT_EQ(Numbers(ReadSync(*transaction, Request(Comp({}), std::move(tied)))), in_id_order);
}

TEST_F(MemoryStoreTest, AKeyChangingUpdateMovesTheObject) {
  UnitPtr moved = KeyedObject(1);
  Set(*moved, "ID", KeyOf(9));
  auto transaction = BeginSync(store_);
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(1), *Diff(*KeyedObject(1), *moved)));
  CollectingConsumer old_id;
  CollectingConsumer new_id;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*KeyOf(1), old_id, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*KeyOf(9), new_id, h); }));
  EXPECT_TRUE(old_id.objects.empty());
  EXPECT_EQ(Numbers(new_id.objects), std::vector<uint32_t>{1});
  EXPECT_EQ(All(*transaction).size(), 5u);
}

// An update of properties makes only those anew: the new version shares the others with the old
// one, which stays as it was for whoever still holds it, and a rollback puts the old one back.
TEST_F(MemoryStoreTest, AnUpdateSharesTheUnchangedPropertiesWithTheOldVersion) {
  auto transaction = BeginSync(store_);
  auto select = [&](uint32_t n) {
    CollectingConsumer found;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*KeyOf(n), found, h); }));
    return found.objects.empty() ? nullptr : found.objects[0];
  };
  auto unit_of = [](const Por::View::Unit& object, const char* name) {
    return &Por::View::UnitLocator(object).Child(Por::NameRef(std::string_view(name))).Get();
  };
  const Dml::ObjectPtr old = select(2);
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(2), *Diff(*KeyedObject(2), *KeyedObject(2, {{"v", DW(1)}}))));
  const Dml::ObjectPtr updated = select(2);
  ASSERT_NE(updated, old);
  EXPECT_TRUE(Por::Util::UnitsEqual(*updated, *KeyedObject(2, {{"v", DW(1)}})));
  EXPECT_TRUE(Por::Util::UnitsEqual(*old, *KeyedObject(2)));
  EXPECT_EQ(unit_of(*updated, "ID"), unit_of(*old, "ID"));
  EXPECT_EQ(unit_of(*updated, "n"), unit_of(*old, "n"));
  // A version made so is patched the same way again.
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(2), *Diff(*KeyedObject(2, {{"v", DW(1)}}), *KeyedObject(2, {{"v", DW(2)}}))));
  const Dml::ObjectPtr again = select(2);
  EXPECT_TRUE(Por::Util::UnitsEqual(*again, *KeyedObject(2, {{"v", DW(2)}})));
  EXPECT_EQ(unit_of(*again, "ID"), unit_of(*old, "ID"));
  EXPECT_FALSE(RollbackSync(*transaction));
  EXPECT_EQ(select(2), old);
}

// Writes that fail change nothing, whether they fail on the store's rules or on their input.
TEST_F(MemoryStoreTest, FailedWritesChangeNothing) {
  auto transaction = BeginSync(store_);
  UnitPtr onto2 = KeyedObject(1);
  Set(*onto2, "ID", KeyOf(2));
  EXPECT_TRUE(Dml::Errors::IsObjectExists(UpdateSync(*transaction, *KeyOf(1), *Diff(*KeyedObject(1), *onto2))));
  EXPECT_TRUE(Dml::Errors::IsObjectExists(CreateSync(*transaction, *KeyedObject(3, {{"v", DW(1)}}))));
  EXPECT_TRUE(CreateSync(*transaction, *Comp({{"n", DW(8)}})));  // no key
  EXPECT_TRUE(UpdateSync(*transaction, *KeyOf(1), *Comp({{"n", DW(8)}})));  // not a packed diff
  EXPECT_EQ(All(*transaction), before_);
  EXPECT_FALSE(CommitSync(*transaction));
  transaction.reset();
  ExpectUnchanged();
}

// Patterns that admit objects whatever they hold (Nil: every object; an empty composite: every
// composite) count and read what testing each object would, also after a removal and its undo.
TEST_F(MemoryStoreTest, CoveringPatternsCountAndReadWhatTestingWould) {
  auto transaction = BeginSync(store_);
  ASSERT_FALSE(CreateSync(*transaction, *KeyOf(9)));  // a bare key is an object too, not a composite
  auto count = [&](UnitPtr pattern) {
    std::vector<Dml::ObjectPtr> found = ReadSync(*transaction, Request(std::move(pattern), CounterOptions()), true);
    return found.size() == 1 ? Dml::ReportOptions::GetCounterValue(*found[0]) : ~0u;
  };
  EXPECT_EQ(count(Nil()), 6u);
  EXPECT_EQ(count(Comp({})), 5u);
  EXPECT_EQ(count(Comp({{"n", DW(2)}})), 1u);
  EXPECT_EQ(ReadSync(*transaction, Request(Nil())).size(), 6u);
  EXPECT_EQ(All(*transaction), before_);
  ASSERT_FALSE(DeleteSync(*transaction, *KeyOf(2)));
  EXPECT_EQ(count(Comp({})), 4u);
  ASSERT_FALSE(RollbackSync(*transaction));
  EXPECT_EQ(count(Nil()), 5u);
  EXPECT_EQ(count(Comp({})), 5u);
}

// The built-in patterns, counting the objects they test.
class CountingPatterns final : public Dml::PatternFactory {
 public:
  std::unique_ptr<Dml::ObjectPattern> Create(const std::shared_ptr<const Por::View::Unit>& pattern) const override {
    struct Counting final : Dml::ObjectPattern {
      Counting(std::unique_ptr<Dml::ObjectPattern> inner, size_t& tested) : inner(std::move(inner)), tested(tested) {}
      bool Matches(const Por::View::Unit& object) const override {
        ++tested;
        return inner->Matches(object);
      }
      Coverage GetCoverage() const override { return inner->GetCoverage(); }
      std::vector<Dml::KeyLookup> GetKeyLookups() const override { return inner->GetKeyLookups(); }
      std::vector<Dml::KeyLookup> GetValueLookups() const override { return inner->GetValueLookups(); }
      std::unique_ptr<Dml::ObjectPattern> inner;
      size_t& tested;
    };
    return std::make_unique<Counting>(Patterns().Create(pattern), tested);
  }
  mutable size_t tested = 0;
};

// A look-up by a key every candidate shares (the parent of all the children a look-up by name goes
// through) gives way to a plain value that picks out fewer objects.
TEST(MemoryStoreLookups, TheFewerCandidatesOfAKeyOrAPlainValueAreTested) {
  CountingPatterns patterns;
  Dml::MemoryObjectStore store(F(), patterns);
  auto transaction = BeginSync(store);
  for (uint32_t n = 1; n <= 200; ++n) {
    UnitPtr child = KeyedObject(n, {{"Parents", Arr({KeyOf(1000)})}, {"Name", Str(n == 7 ? u"seven" : u"other")}});
    ASSERT_FALSE(CreateSync(*transaction, *child));
  }
  ASSERT_FALSE(CommitSync(*transaction));
  auto children = [&](UnitPtr name) {
    UnitPtr pattern = Comp({{"Parents", With(Arr({}), "IncludedInArray", KeyOf(1000))}});
    if (name != nullptr) Set(*pattern, "Name", std::move(name));
    patterns.tested = 0;
    return ReadSync(*BeginSync(store), Request(std::move(pattern))).size();
  };
  EXPECT_EQ(children(nullptr), 200u);
  EXPECT_EQ(patterns.tested, 200u);
  EXPECT_EQ(children(With(Str(u"seven"), "EqualValue", Str(u"seven"))), 1u);
  EXPECT_EQ(patterns.tested, 1u);
  // The parent's 200 candidates, less the one the name's index shows named otherwise.
  EXPECT_EQ(children(Str(u"other")), 199u);
  EXPECT_EQ(patterns.tested, 199u);
  EXPECT_EQ(children(Str(u"none")), 0u);
  EXPECT_EQ(patterns.tested, 0u);
}

// Reads sorted by ascending "DmlTimeStamp" alone (served from the stamp index) give what sorting
// every object gives: objects without a stamp first, ties in id order, left-out keys, offset and
// limit, patterns bound by "Greater" on the stamp; after creates, stamp-changing updates, deletes and their rollback; and while an object's

// Reads by parent, by name and by both, served from the look-up index once a read asks for each
// path, answer what the objects hold: from the first read after a bulk fill, then through random
// creates, updates (of "Parents", of the name, of both), deletes and re-creates, read inside the
// transaction and after it commits or rolls back.
TEST(MemoryStoreLookups, IndexedReadsAnswerWhatTheObjectsHoldThroughRandomWritesAndRollbacks) {
  constexpr uint32_t kObjects = 60;
  const char16_t* const kNames[] = {u"a", u"b", u"c"};
  struct Held {
    std::vector<uint32_t> parents;  // keys 1000 + p
    uint32_t name;
  };
  std::mt19937 random(103);
  auto draw = [&] {
    Held held{{static_cast<uint32_t>(1000 + random() % 5)}, static_cast<uint32_t>(random() % 3)};
    if (random() % 3 == 0) held.parents.push_back(static_cast<uint32_t>(1000 + random() % 5));  // a repeated parent too
    return held;
  };
  auto object = [&](uint32_t n, const Held& held) {
    UnitPtr parents = Arr({});
    for (uint32_t key : held.parents) Por::Util::AppendArrayElement(*parents, Por::Util::CopyUnit(*KeyOf(key), F()));
    return KeyedObject(n, {{"Parents", std::move(parents)}, {"Name", Str(kNames[held.name])}});
  };
  std::map<Common::Guid, uint32_t> number;
  for (uint32_t n = 1; n <= kObjects; ++n) number[Dml::GetIdByKey(*KeyOf(n))] = n;
  CountingPatterns patterns;
  Dml::MemoryObjectStore store(F(), patterns);
  std::map<uint32_t, Held> committed;
  auto transaction = BeginSync(store);
  for (uint32_t n = 1; n <= kObjects; ++n) {
    committed[n] = draw();
    ASSERT_FALSE(CreateSync(*transaction, *object(n, committed[n])));
  }
  ASSERT_FALSE(CommitSync(*transaction));
  auto check = [&](const Dml::ObjectStoreTransaction& reader, const std::map<uint32_t, Held>& model) {
    for (uint32_t p = 1000; p < 1005; ++p) {
      for (int name = -1; name < 3; ++name) {
        UnitPtr pattern = Comp({{"Parents", With(Arr({}), "IncludedInArray", KeyOf(p))}});
        if (name >= 0) Set(*pattern, "Name", With(Str(kNames[name]), "EqualValue", Str(kNames[name])));
        std::vector<uint32_t> found, expected;
        patterns.tested = 0;
        for (const Dml::ObjectPtr& o : ReadSync(reader, Request(std::move(pattern))))
          found.push_back(number.at(Dml::GetObjectId(*o)));
        std::sort(found.begin(), found.end());
        for (const auto& entry : model) {
          const Held& held = entry.second;
          if (std::count(held.parents.begin(), held.parents.end(), p) != 0 && (name < 0 || held.name == uint32_t(name)))
            expected.push_back(entry.first);
        }
        ASSERT_EQ(found, expected) << "parent " << p << ", name " << name;
        // The index found them: no other object was tested.
        ASSERT_EQ(patterns.tested, expected.size()) << "parent " << p << ", name " << name;
      }
    }
  };
  check(*BeginSync(store), committed);
  for (int round = 0; round < 40; ++round) {
    transaction = BeginSync(store);
    std::map<uint32_t, Held> model = committed;
    for (int step = 0; step < 8; ++step) {
      const uint32_t n = 1 + random() % kObjects;
      const auto held = model.find(n);
      if (held == model.end()) {
        model[n] = draw();
        ASSERT_FALSE(CreateSync(*transaction, *object(n, model[n])));
      } else if (random() % 4 == 0) {
        ASSERT_FALSE(DeleteSync(*transaction, *KeyOf(n)));
        model.erase(held);
      } else {
        const Held changed = draw();
        ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(n), *Diff(*object(n, held->second), *object(n, changed))));
        held->second = changed;
      }
    }
    check(*transaction, model);
    if (random() % 3 == 0) {
      ASSERT_FALSE(RollbackSync(*transaction));
    } else {
      ASSERT_FALSE(CommitSync(*transaction));
      committed = model;
    }
    transaction.reset();
    check(*BeginSync(store), committed);
  }
}

// stamp is one the index cannot order (a String).
TEST_F(MemoryStoreTest, StampOrderedReadsMatchASortOfEveryObject) {
  auto stamped = [](uint32_t n, int64_t stamp, uint32_t v) {
    return KeyedObject(n, {{"DmlTimeStamp", SQW(stamp)}, {"v", DW(v)}});
  };
  auto transaction = BeginSync(store_);
  const int64_t stamps[] = {40, -3, 40, 7, 12, 40, 0, 99};
  for (uint32_t n = 10; n < 18; ++n) ASSERT_FALSE(CreateSync(*transaction, *stamped(n, stamps[n - 10], n % 3)));
  ASSERT_FALSE(CommitSync(*transaction));
  transaction.reset();
  transaction = BeginSync(store_);

  // Every object in id order, then a stable sort by the one key.
  auto expected = [&](const Por::View::Unit& pattern, uint32_t offset, uint32_t limit) {
    std::vector<Dml::ObjectPtr> all = All(*transaction);
    const std::vector<Por::Util::SortKey> keys = {{u".DmlTimeStamp", false}};
    std::stable_sort(all.begin(), all.end(), [&](const Dml::ObjectPtr& a, const Dml::ObjectPtr& b) {
      return Por::Util::CompareByKeys(*a, *b, keys) < 0;
    });
    std::vector<Dml::ObjectPtr> page;
    for (const Dml::ObjectPtr& object : all) {
      if (!Por::Util::MatchesPattern(*object, pattern) || Dml::GetObjectId(*object) == Dml::GetIdByKey(*KeyOf(12))) {
        continue;
      }
      if (offset > 0) {
        --offset;
      } else if (page.size() < limit) {
        page.push_back(object);
      }
    }
    return page;
  };
  auto check = [&](const char* when) {
    const struct {
      Dml::ObjectPtr pattern;
      uint32_t offset;
      uint32_t limit;
    } cases[] = {{Share(Comp({})), 0, 100},
                 {Share(Comp({})), 2, 3},
                 {Share(Comp({{"v", DW(1)}})), 0, 2},
                 // Short pages of a value many objects hold: walked, not sorted.
                 {Share(Comp({{"v", DW(1)}})), 0, 1},
                 {Share(Comp({{"v", DW(1)}})), 1, 1},
                 {Share(Comp({{"v", DW(2)}})), 1, 100},
                 {Share(Comp({{"v", DW(7)}})), 0, 5},
                 // Bound by the stamp: the walk starts after it.
                 {Share(Comp({{"DmlTimeStamp", With(SQW(7), "Greater", SQW(7))}})), 0, 100},
                 {Share(Comp({{"DmlTimeStamp", With(SQW(0), "Greater", SQW(-100))}, {"v", DW(1)}})), 1, 2},
                 {Share(Comp({{"DmlTimeStamp", With(SQW(0), "Greater", SQW(INT64_MAX))}})), 0, 100}};
    for (const auto& c : cases) {
      UnitPtr options = Comp({{"SortingOptions", Arr({SortKey("DmlTimeStamp", false)})},
                              {"LimitOptions", DW(c.limit)}, {"OffsetOptions", DW(c.offset)}});
      Dml::ReportSpecification request(c.pattern, Share(std::move(options)), F());
      request.GetKeys()->insert(Dml::GetIdByKey(*KeyOf(12)));  // left out
      EXPECT_EQ(ReadSync(*transaction, request), expected(*c.pattern, c.offset, c.limit))
          << when << ", offset " << c.offset << ", limit " << c.limit;
    }
  };
  check("created");
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(11), *Diff(*stamped(11, -3, 2), *stamped(11, 50, 1))));
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(2), *Diff(*KeyedObject(2), *stamped(2, 7, 1))));
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(14), *Diff(*stamped(14, 12, 2), *KeyedObject(14, {{"v", DW(2)}}))));
  ASSERT_FALSE(DeleteSync(*transaction, *KeyOf(13)));
  ASSERT_FALSE(CreateSync(*transaction, *stamped(20, -9, 1)));
  check("changed");
  ASSERT_FALSE(RollbackSync(*transaction));
  check("rolled back");
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(21, {{"DmlTimeStamp", Str(u"late")}, {"v", DW(1)}})));
  check("with a String stamp");
  ASSERT_FALSE(DeleteSync(*transaction, *KeyOf(21)));
  check("without it again");
}

// A read runs whole inside its start: once the job of that start is cancelled, the read ends with
// the cancellation between two objects, in each of its forms (the whole table, an index's
// candidates, the walk in stamp order). Uncancelled, the same reads hand over every object.
TEST(MemoryStoreCancel, AReadInACancelledStartEndsBetweenTwoObjects) {
  Dml::MemoryObjectStore store(F(), Patterns());
  auto transaction = BeginSync(store);
  constexpr uint32_t kObjects = 500;
  for (uint32_t n = 1; n <= kObjects; ++n)
    ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(n, {{"DmlTimeStamp", SQW(n)}, {"v", DW(1)}})));
  struct Counting final : Dml::ObjectConsumer {
    void Consume(const Dml::ObjectPtr&) override { ++count; }
    size_t count = 0;
  };
  const struct {
    const char* form;
    std::function<Dml::ReportSpecification()> request;
  } reads[] = {
      {"every object", [] { return Request(Comp({})); }},
      {"candidates of a value", [] { return Request(Comp({{"v", DW(1)}})); }},
      {"stamp order",
       [] { return Request(Comp({}), Comp({{"SortingOptions", Arr({SortKey("DmlTimeStamp", false)})}})); }},
  };
  for (const auto& read : reads) {
    for (const bool cancel : {false, true}) {
      std::atomic<int32_t> state{cancel ? 1 : 0};
      Async::Detail::StartScope start(state, 1);
      Counting consumer;
      const Dml::ReportSpecification request = read.request();
      const Common::Error result =
          RunSync([&](Async::ActionHandler& h) { return transaction->ReadObjects(request, consumer, h); });
      if (cancel) {
        EXPECT_TRUE(Async::IsCancelled(result)) << read.form << ": " << std::hex << result.GetCode();
        EXPECT_LT(consumer.count, kObjects) << read.form;
      } else {
        EXPECT_FALSE(result) << read.form;
        EXPECT_EQ(consumer.count, kObjects) << read.form;
      }
    }
  }
}

}  // namespace
