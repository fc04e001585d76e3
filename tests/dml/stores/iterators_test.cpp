#include "dml/stores/iterators.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dml/client/options/report_specification.h"
#include "dml/object_key.h"
#include "dml/stores/iterable_transaction.h"
#include "dml/stores/store_reads.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/paths.h"

namespace {

using namespace Por::Testing;
using DmlTest::RunSync;
using DmlTest::Share;

Dml::ObjectPtr N(uint32_t n) { return Share(Comp({{"n", DW(n)}})); }

std::shared_ptr<Dml::IterableCollection> Collection(std::initializer_list<uint32_t> numbers) {
  auto collection = std::make_shared<Dml::IterableCollection>(&F());
  for (uint32_t n : numbers) collection->Consume(N(n));
  return collection;
}

// Drains the iterator; the "n" of each object (0 for an empty object).
std::vector<uint32_t> Drain(Dml::ObjectIterator& iterator) {
  DmlTest::CollectingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(iterator, consumer, h); }));
  std::vector<uint32_t> numbers;
  for (const Dml::ObjectPtr& object : consumer.objects) {
    numbers.push_back(object ? Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object)) : 0);
  }
  return numbers;
}

std::vector<Por::Util::SortingSpec> ByN(bool descending = false) { return {{u".n", descending, 6}}; }

TEST(Iterators, Limited) {
  Dml::LimitedIterator none(0, Collection({1, 2, 3, 4, 5}));
  EXPECT_FALSE(none.IsValid());
  Dml::LimitedIterator two(2, Collection({1, 2, 3, 4, 5}));
  EXPECT_EQ(Drain(two), (std::vector<uint32_t>{1, 2}));

  Dml::ReportSpecification unlimited = DmlTest::Request(Comp({}));
  auto given = std::make_unique<Dml::EmptyIterator>();
  Dml::ObjectIterator* raw = given.get();
  EXPECT_EQ(Dml::ApplyLimit(unlimited, std::move(given)).get(), raw);
  Dml::ReportSpecification limited = DmlTest::Request(Comp({}), Comp({{"LimitOptions", DW(3)}}));
  std::unique_ptr<Dml::ObjectIterator> wrapped =
      Dml::ApplyLimit(limited, std::make_unique<Dml::DelegatingIterator>(Collection({1, 2, 3, 4, 5})));
  EXPECT_EQ(Drain(*wrapped), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(Iterators, OffsetSkipsOnceBelowTheLimit) {
  struct Case {
    uint32_t offset;
    std::vector<uint32_t> expected;
  };
  for (const Case& c : {Case{0, {1, 2, 3, 4}}, Case{2, {3, 4}}, Case{4, {}}, Case{9, {}}}) {
    Dml::OffsetIterator skipper(c.offset, Collection({1, 2, 3, 4}));
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return skipper.Skip(h); }));
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return skipper.Skip(h); }));  // skips nothing more
    EXPECT_EQ(Drain(skipper), c.expected) << "offset " << c.offset;
  }

  // Over an ordered merge of two sources, under a limit: the page of the merged answer.
  Dml::ReportSpecification request =
      DmlTest::Request(Comp({}), Comp({{"SortingOptions", Arr({DmlTest::SortKey("n", false)})},
                                        {"LimitOptions", DW(2)},
                                        {"OffsetOptions", DW(3)}}));
  std::unique_ptr<Dml::CompositeIterator> composite = Dml::MakeCompositeIterator(request);
  Dml::CompositeIterator& sources = *composite;
  auto paged = std::make_unique<Dml::OffsetIterator>(request.GetOffset(), std::move(composite));
  Dml::OffsetIterator& skipper = *paged;
  std::unique_ptr<Dml::ObjectIterator> answer = Dml::ApplyLimit(request, std::move(paged));
  sources.Add(Collection({1, 4, 6}));
  sources.Add(Collection({2, 3, 5}));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return skipper.Skip(h); }));
  EXPECT_EQ(Drain(*answer), (std::vector<uint32_t>{4, 5}));
}

TEST(Iterators, OffsetSkipEndsWithTheInnerFailure) {
  struct Failing : Dml::ObjectIterator {
    bool IsValid() const override { return true; }
    Dml::ObjectPtr Get() const override { return nullptr; }
    std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override {
      return Async::CompleteWithResult(Common::Error::Create(0x1, 0xFC0042), handler);
    }
  };
  Dml::OffsetIterator skipper(3, std::make_shared<Failing>());
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return skipper.Skip(h); }).GetCode(), 0xFC0042u);
}

TEST(Iterators, Empty) {
  Dml::EmptyIterator empty;
  EXPECT_FALSE(empty.IsValid());
  try {
    empty.Get();
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFC0001u);
    EXPECT_EQ(error.GetText(), u"Object iterator is not dereferencible");
    EXPECT_EQ(error.GetNumberField("TraceLevel"), 1u);
  }
  struct Handler : Async::ActionHandler {
    void OnCompletion(Common::Error e) override { error = e; }
    Common::Error error;
  } handler;
  EXPECT_EQ(empty.Next(handler), nullptr);
  EXPECT_EQ(handler.error.GetCode(), 0xFC0001u);
  EXPECT_EQ(handler.error.GetText(), u"Object iterator is invalid");
}

TEST(Iterators, Collection) {
  Dml::IterableCollection collection(&F());
  EXPECT_FALSE(collection.IsValid());
  for (uint32_t n : {3, 1, 2}) collection.Consume(N(n));
  ASSERT_TRUE(collection.IsValid());
  EXPECT_EQ(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *collection.Get())), 3u);
  collection.Sort(ByN(true));
  EXPECT_EQ(Drain(collection), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_FALSE(collection.IsValid());
}

TEST(Iterators, Composites) {
  Dml::UnorderedCompositeIterator unordered;
  EXPECT_FALSE(unordered.IsValid());
  unordered.Add(nullptr);
  unordered.Add(Collection({}));
  EXPECT_FALSE(unordered.IsValid());
  unordered.Add(Collection({1, 2}));
  unordered.Add(Collection({7}));
  EXPECT_EQ(Drain(unordered), (std::vector<uint32_t>{1, 2, 7}));

  // The ordered merge: ties go to the component added first (its objects carry a marker).
  auto keys = std::make_shared<std::vector<Por::Util::SortingSpec>>(ByN());
  Dml::OrderedCompositeIterator ordered(keys);
  auto first = std::make_shared<Dml::IterableCollection>(&F());
  for (uint32_t n : {1, 3, 5}) first->Consume(Share(Comp({{"n", DW(n)}, {"first", Nil()}})));
  ordered.Add(first);
  ordered.Add(Collection({2, 3, 6}));
  DmlTest::CollectingConsumer merged;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(ordered, merged, h); }));
  ASSERT_EQ(merged.objects.size(), 6u);
  EXPECT_NE(Por::Util::FindUnitByPath(u".first", *merged.objects[2]), nullptr);
  EXPECT_EQ(Por::Util::FindUnitByPath(u".first", *merged.objects[3]), nullptr);

  // An empty object comes before every other one.
  Dml::OrderedCompositeIterator with_empty(keys);
  auto holes = std::make_shared<Dml::IterableCollection>(&F());
  holes->Consume(nullptr);
  with_empty.Add(Collection({1}));
  with_empty.Add(holes);
  EXPECT_EQ(Drain(with_empty), (std::vector<uint32_t>{0, 1}));

}

// The numbers in the id order of DmlTest::KeyedObject(n).
std::vector<uint32_t> InIdOrder(std::vector<uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end(), [](uint32_t a, uint32_t b) {
    return Dml::GetObjectId(*DmlTest::KeyedObject(a)) < Dml::GetObjectId(*DmlTest::KeyedObject(b));
  });
  return numbers;
}

// Keyed objects {"n", "kind": "odd"/"even"} in the order a store answers `keys` (id order without).
std::shared_ptr<Dml::IterableCollection> Stored(std::vector<uint32_t> numbers,
                                                const std::vector<Por::Util::SortingSpec>& keys = {}) {
  auto collection = std::make_shared<Dml::IterableCollection>(&F());
  for (uint32_t n : numbers) {
    collection->Consume(Share(DmlTest::KeyedObject(n, {{"kind", Str(n % 2 != 0 ? u"odd" : u"even")}})));
  }
  collection->SortAsStored(keys);
  return collection;
}

// Sources that each answer as a store does merge into the answer of one store: by the request's
// keys, ties and unsorted requests in id order.
TEST(Iterators, CompositesOfStoredAnswersKeepIdOrder) {
  const std::vector<Por::Util::SortingSpec> by_kind = {{u".kind", false, Por::Type::kString}};
  std::vector<uint32_t> kinds_in_id_order = InIdOrder({2, 4, 6, 8});
  for (uint32_t n : InIdOrder({1, 3, 5, 7})) kinds_in_id_order.push_back(n);
  struct Case {
    const char* name;
    std::vector<Por::Util::SortingSpec> keys;
    std::vector<uint32_t> expected;
  };
  for (const Case& c : {Case{"unsorted", {}, InIdOrder({1, 2, 3, 4, 5, 6, 7, 8})},
                        Case{"tied keys", by_kind, kinds_in_id_order}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Drain(*Stored({1, 2, 3, 4, 5, 6, 7, 8}, c.keys)), c.expected);
    UnitPtr options = Comp({});
    if (!c.keys.empty()) Set(*options, "SortingOptions", Arr({Comp({{"kind", Str(u"")}})}));
    std::unique_ptr<Dml::CompositeIterator> merged =
        Dml::MakeCompositeIterator(DmlTest::Request(Comp({}), std::move(options)));
    merged->Add(Stored({7, 2, 5}, c.keys));
    merged->Add(Stored({1, 8}, c.keys));
    merged->Add(Stored({}, c.keys));
    merged->Add(Stored({6, 3, 4}, c.keys));
    EXPECT_EQ(Drain(*merged), c.expected);
  }
}

// An iterable transaction that serves BeginIteration from `count` copies of one object, or (with
// `from_reads`) leaves BeginIteration to the base and answers ReadObjects itself.
class SketchTransaction : public Dml::IterableObjectStoreTransaction {
 public:
  SketchTransaction(size_t count, bool from_reads)
      : IterableObjectStoreTransaction(F()), count_(count), from_reads_(from_reads) {}

  std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification& request,
                                             std::unique_ptr<Dml::ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override {
    if (from_reads_) return IterableObjectStoreTransaction::BeginIteration(request, out, handler);
    auto collection = std::make_unique<Dml::IterableCollection>(GetUnitFactory());
    Dml::ObjectPtr object = N(1);
    for (size_t i = 0; i < count_; ++i) collection->Consume(object);
    out = std::move(collection);
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification& request, Dml::ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    if (!from_reads_) return IterableObjectStoreTransaction::ReadObjects(request, consumer, handler);
    for (uint32_t n = 1; n <= count_; ++n) consumer.Consume(N(n));
    return Async::CompleteWithResult(failure, handler);
  }
  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit&, const Por::View::Unit&,
                                           const Dml::ModificationResultPtr&, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit&, Dml::ObjectConsumer&,
                                                Async::ActionHandler& h) const override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& h) override { return Async::CompleteWithSuccess(h); }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& h) override { return Async::CompleteWithSuccess(h); }

  Common::Error failure;

 private:
  size_t count_;
  bool from_reads_;
};

TEST(IterableTransaction, ReadsThroughIterationWithoutGrowingTheStack) {
  SketchTransaction transaction(1000000, false);
  struct Counter : Dml::ObjectConsumer {
    void Consume(const Dml::ObjectPtr&) override { ++count; }
    size_t count = 0;
  } counter;
  Dml::ReportSpecification request = DmlTest::Request(Comp({}));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction.ReadObjects(request, counter, h); }));
  EXPECT_EQ(counter.count, 1000000u);
  // The default count hands out the objects themselves.
  Counter counted;
  Dml::ReportSpecification count = DmlTest::Request(Comp({}), DmlTest::CounterOptions());
  SketchTransaction small(3, false);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return small.ReadCount(count, counted, h); }));
  EXPECT_EQ(counted.count, 3u);
}

TEST(IterableTransaction, IterationCollectsTheRead) {
  SketchTransaction transaction(3, true);
  std::unique_ptr<Dml::ObjectIterator> iterator;
  Dml::ReportSpecification request = DmlTest::Request(Comp({}));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction.BeginIteration(request, iterator, h); }));
  EXPECT_EQ(Drain(*iterator), (std::vector<uint32_t>{1, 2, 3}));
  // A failed read leaves what was consumed before the failure.
  transaction.failure = Common::Error::Create(0x1, 0xFC0001);
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return transaction.BeginIteration(request, iterator, h); }));
  ASSERT_NE(iterator, nullptr);
  EXPECT_EQ(Drain(*iterator), (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
