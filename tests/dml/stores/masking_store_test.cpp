#include "dml/stores/masking_store.h"

#include <gtest/gtest.h>

#include "dml/client/options/report_options.h"
#include "dml/object_key.h"
#include "dml/stores/iterators.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"

namespace {

using namespace Por::Testing;
using DmlTest::BeginSync;
using DmlTest::KeyedObject;
using DmlTest::ReadSync;
using DmlTest::Request;
using DmlTest::RunSync;
using DmlTest::TestObjectStore;

Common::Guid IdOf(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return id;
}

UnitPtr MaskOptions(UnitPtr mask) { return Comp({{"Mask", std::move(mask)}}); }

// {"a": {"x", "y"}, "b", "c": [..]} keyed by its own "PrimaryKey" trait holding Guid(n).
UnitPtr SelfKeyed(uint32_t n) {
  UnitPtr object = Comp({{"a", Comp({{"x", DW(1)}, {"y", DW(2)}})}, {"b", DW(n)}, {"c", Arr({DW(3)})}});
  Trait(*object, "PrimaryKey", GuidU(IdOf(n)));
  Trait(*object, "Is", Str(u"Thing"));
  return object;
}

// A store below the masking store that hands an empty object to the reader before the others.
class EmptyFirstStore : public Dml::BaseDecoratingObjectStore {
 public:
  using BaseDecoratingObjectStore::BaseDecoratingObjectStore;

 protected:
  std::unique_ptr<Dml::ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<Dml::ObjectStoreTransaction> inner) override {
    class Transaction final : public Dml::DelegatingObjectStoreTransaction {
     public:
      using DelegatingObjectStoreTransaction::DelegatingObjectStoreTransaction;
      std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification& request, Dml::ObjectConsumer& consumer,
                                              Async::ActionHandler& handler) const override {
        consumer.Consume(nullptr);
        return GetInner().ReadObjects(request, consumer, handler);
      }
    };
    return std::make_unique<Transaction>(std::move(inner));
  }
};

class MaskingStoreTest : public testing::Test {
 protected:
  MaskingStoreTest() {
    auto base = std::make_unique<TestObjectStore>(F());
    base->Put(*SelfKeyed(1));
    base_ = base.get();
    store_ = std::make_unique<Dml::MaskingObjectStore>(std::move(base), F());
  }
  std::vector<Dml::ObjectPtr> Read(UnitPtr options, bool count = false) {
    auto transaction = BeginSync(*store_);
    Common::Error error;
    std::vector<Dml::ObjectPtr> objects = ReadSync(*transaction, Request(Comp({}), std::move(options)), count, &error);
    EXPECT_FALSE(error);
    return objects;
  }

  TestObjectStore* base_;
  std::unique_ptr<Dml::ObjectStore> store_;
};

TEST_F(MaskingStoreTest, WithoutAMaskTheStoresOwnObjectsPass) {
  const Dml::ObjectPtr stored = base_->Find(IdOf(1));
  std::vector<UnitPtr> no_mask;
  no_mask.push_back(nullptr);
  no_mask.push_back(Comp({{"LimitOptions", DW(5)}}));
  no_mask.push_back(DW(1));  // options that are not a composite
  for (UnitPtr& options : no_mask) {
    std::vector<Dml::ObjectPtr> objects = Read(std::move(options));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], stored);  // the same shared unit
  }
}

TEST_F(MaskingStoreTest, AMaskKeepsTheTraitsAndTheId) {
  std::vector<Dml::ObjectPtr> objects = Read(MaskOptions(Comp({{"a", Nil()}})));
  ASSERT_EQ(objects.size(), 1u);
  UnitPtr expected = Comp({{"a", Comp({{"x", DW(1)}, {"y", DW(2)}})}});
  Trait(*expected, "PrimaryKey", GuidU(IdOf(1)));
  Trait(*expected, "Is", Str(u"Thing"));
  EXPECT_TRUE(Por::Util::UnitsEqual(*objects[0], *expected));
  EXPECT_EQ(Dml::GetObjectId(*objects[0]), IdOf(1));
}

TEST_F(MaskingStoreTest, CountsAreNotMasked) {
  UnitPtr options = DmlTest::CounterOptions();
  Set(*options, "Mask", Comp({{"a", Nil()}}));
  std::vector<Dml::ObjectPtr> counters = Read(std::move(options), true);
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counters[0]), 1u);
}

TEST(MaskingStore, APropertyKeyIsPutBackAtItsPath) {
  struct Case {
    const char* name;
    UnitPtr object;
    UnitPtr mask;
    UnitPtr expected;
  };
  Case cases[] = {
      {"KeyLeftOut", KeyedObject(1, {{"a", DW(1)}, {"b", DW(2)}}), Comp({{"a", Nil()}}),
       Comp({{"a", DW(1)}, {"ID", DmlTest::KeyOf(1)}})},
      {"KeyNamed", KeyedObject(1, {{"a", DW(1)}, {"b", DW(2)}}), Comp({{"ID", Nil()}}), Comp({{"ID", DmlTest::KeyOf(1)}})},
      {"KeyDeeper", Comp({{"h", Comp({{"ID", DmlTest::KeyOf(2)}, {"z", DW(0)}})}, {"a", DW(1)}}), Comp({{"a", Nil()}}),
       Comp({{"a", DW(1)}, {"h", Comp({{"ID", DmlTest::KeyOf(2)}})}})},
      {"NestedMask", Comp({{"a", Comp({{"x", DW(1)}, {"y", DW(2)}})}, {"b", DW(2)}}), Comp({{"a", Comp({{"y", Nil()}})}}),
       Comp({{"a", Comp({{"y", DW(2)}})}})},
      {"ScalarMaskKeepsWhole", Comp({{"a", Comp({{"x", DW(1)}})}, {"b", DW(2)}}), Comp({{"a", DW(0)}}),
       Comp({{"a", Comp({{"x", DW(1)}})}})},
      {"CompositeMaskOverArray", Comp({{"a", Arr({DW(1), DW(2)})}, {"b", DW(2)}}), Comp({{"a", Comp({{"x", Nil()}})}}),
       Comp({{"a", Arr({DW(1), DW(2)})}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dml::KeyAttentiveMask mask(Dml::ObjectPtr(std::move(c.mask)), F());
    UnitPtr masked = mask.ApplyTo(*c.object);
    EXPECT_TRUE(Por::Util::UnitsEqual(*masked, *c.expected));
  }
}

TEST(MaskingStore, AnEmptyObjectReachesTheReaderEmpty) {
  auto base = std::make_unique<TestObjectStore>(F());
  base->Put(*SelfKeyed(1));
  Dml::MaskingObjectStore store(std::make_unique<EmptyFirstStore>(std::move(base)), F());
  auto transaction = BeginSync(store);
  std::vector<Dml::ObjectPtr> objects = ReadSync(*transaction, Request(Comp({}), MaskOptions(Comp({{"b", Nil()}}))));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0], nullptr);
  ASSERT_NE(objects[1], nullptr);
  EXPECT_EQ(Por::Util::GetUnitValue<uint32_t>(Por::View::UnitLocator(*objects[1]).Child("b").Get()), 1u);
  EXPECT_FALSE(Por::View::UnitLocator(*objects[1]).Child("a").IsFound());
}

TEST_F(MaskingStoreTest, IterationWithAMask) {
  base_->Put(*SelfKeyed(2));
  auto transaction = BeginSync(*store_);
  const Dml::ReportSpecification request = Request(Comp({}), MaskOptions(Comp({{"b", Nil()}})));

  // A failed inner iteration leaves the caller's iterator as it was.
  std::unique_ptr<Dml::ObjectIterator> iterator = std::make_unique<Dml::EmptyIterator>();
  Dml::ObjectIterator* before = iterator.get();
  base_->FailNext("ReadObjects", Common::Error::Create(1, 0xFC0042));
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return transaction->BeginIteration(request, iterator, h); })
                .GetCode(),
            0xFC0042u);
  EXPECT_EQ(iterator.get(), before);

  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->BeginIteration(request, iterator, h); }));
  std::vector<uint32_t> seen;
  while (iterator->IsValid()) {
    Dml::ObjectPtr object = iterator->Get();
    EXPECT_FALSE(Por::View::UnitLocator(*object).Child("a").IsFound());
    EXPECT_NE(iterator->Get(), object);  // every Get masks anew
    seen.push_back(Por::Util::GetUnitValue<uint32_t>(Por::View::UnitLocator(*object).Child("b").Get()));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return iterator->Next(h); }));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

TEST_F(MaskingStoreTest, SelectsByKeyAreNotMasked) {
  auto transaction = BeginSync(*store_);
  DmlTest::CollectingConsumer consumer;
  UnitPtr key = GuidU(IdOf(1));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*key, consumer, h); }));
  ASSERT_EQ(consumer.objects.size(), 1u);
  EXPECT_EQ(consumer.objects[0], base_->Find(IdOf(1)));
}

}  // namespace
