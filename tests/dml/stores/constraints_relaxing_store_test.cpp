#include "dml/stores/constraints_relaxing_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "dml/client/options/pattern_factory.h"
#include "dml/client/options/report_options.h"
#include "dml/db/protocols_repository.h"
#include "dml/object_key.h"
#include "dml/stores/store_operations.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
#include "por/util/unit_locator.h"

namespace {

using namespace Por::Testing;
using DmlTest::BeginSync;
using DmlTest::KeyedObject;
using DmlTest::ReadSync;
using DmlTest::Request;
using DmlTest::RunSync;
using DmlTest::TestObjectStore;

// Notes what reaches the store below: the request, its pattern, the consumer.
class RequestProbe : public Dml::BaseDecoratingObjectStore {
 public:
  using BaseDecoratingObjectStore::BaseDecoratingObjectStore;
  struct Seen {
    const Dml::ReportSpecification* request;
    bool constrained;  // the pattern still carries "Or" or "IncludedInArray"
    bool windowed;     // the options still carry a limit or an offset
    bool counted;      // the options still carry "Counter"
    const Dml::ObjectConsumer* consumer;
  };
  std::vector<Seen> seen;

 protected:
  std::unique_ptr<Dml::ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<Dml::ObjectStoreTransaction> inner) override {
    class Transaction final : public Dml::DelegatingObjectStoreTransaction {
     public:
      Transaction(std::unique_ptr<Dml::ObjectStoreTransaction> inner, RequestProbe& probe)
          : DelegatingObjectStoreTransaction(std::move(inner)), probe_(probe) {}
      std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification& request, Dml::ObjectConsumer& consumer,
                                              Async::ActionHandler& handler) const override {
        Note(request, &consumer);
        return GetInner().ReadObjects(request, consumer, handler);
      }
      std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification& request, Dml::ObjectConsumer& consumer,
                                            Async::ActionHandler& handler) const override {
        Note(request, &consumer);
        return GetInner().ReadCount(request, consumer, handler);
      }
      std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification& request,
                                                 std::unique_ptr<Dml::ObjectIterator>& out,
                                                 Async::ActionHandler& handler) const override {
        Note(request, nullptr);
        return GetInner().BeginIteration(request, out, handler);
      }

     private:
      void Note(const Dml::ReportSpecification& request, const Dml::ObjectConsumer* consumer) const {
        const Por::View::Unit& pattern = request.GetPattern();
        probe_.seen.push_back({&request,
                               Por::Util::HasTraitDeep(pattern, "Or") || Por::Util::HasTraitDeep(pattern, "IncludedInArray"),
                               request.HasLimit() || request.GetOffset() != 0, request.HasCounter(), consumer});
      }
      RequestProbe& probe_;
    };
    return std::make_unique<Transaction>(std::move(inner), *this);
  }
};

// {"h": {"n": n}, "tags": [..]} keyed by "ID".
UnitPtr Tagged(uint32_t n, bool tagged) {
  return KeyedObject(n, {{"h", Comp({{"n", DW(n)}})}, {"tags", tagged ? Arr({Str(u"x")}) : Arr({})}});
}

// "h.n" is one of `numbers`.
UnitPtr OneOf(std::initializer_list<uint32_t> numbers) {
  UnitPtr alternatives = Arr({});
  for (uint32_t n : numbers) Append(*alternatives, DW(n));
  return Comp({{"h", Comp({{"n", With(DW(0), "Or", std::move(alternatives))}})}});
}

class ConstraintsRelaxingStoreTest : public testing::Test {
 protected:
  ConstraintsRelaxingStoreTest() {
    auto base = std::make_unique<TestObjectStore>(F());
    for (uint32_t n = 1; n <= 6; ++n) base->Put(*Tagged(n, n % 2 == 0));
    base_ = base.get();
    auto probe = std::make_unique<RequestProbe>(std::move(base));
    probe_ = probe.get();
    store_ = std::make_unique<Dml::ConstraintsRelaxingObjectStore>(std::move(probe),
                                                                   std::vector<Por::NameRef>{"Or", "IncludedInArray"});
    transaction_ = BeginSync(*store_);
  }
  static std::vector<uint32_t> Numbers(const std::vector<Dml::ObjectPtr>& objects) {
    std::vector<uint32_t> numbers;
    for (const Dml::ObjectPtr& object : objects) {
      numbers.push_back(Por::Util::GetUnitValue<uint32_t>(Por::View::UnitLocator(*object).Child("n").Get()));
    }
    return numbers;
  }
  uint32_t Count(UnitPtr pattern) {
    std::vector<Dml::ObjectPtr> counters = ReadSync(*transaction_, Request(std::move(pattern), DmlTest::CounterOptions()), true);
    EXPECT_EQ(counters.size(), 1u);
    return counters.empty() ? 0 : Dml::ReportOptions::GetCounterValue(*counters[0]);
  }

  TestObjectStore* base_;
  RequestProbe* probe_;
  std::unique_ptr<Dml::ObjectStore> store_;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction_;
};

TEST_F(ConstraintsRelaxingStoreTest, ARequestWithoutConstraintsPassesAsItCame) {
  const Dml::ReportSpecification request = Request(Comp({{"h", Comp({{"n", DW(2)}})}}));
  DmlTest::CollectingConsumer consumer;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction_->ReadObjects(request, consumer, h); }));
  ASSERT_EQ(probe_->seen.size(), 1u);
  EXPECT_EQ(probe_->seen[0].request, &request);
  EXPECT_EQ(probe_->seen[0].consumer, &consumer);
  EXPECT_EQ(Numbers(consumer.objects), std::vector<uint32_t>{2});
}

TEST_F(ConstraintsRelaxingStoreTest, ADeepOrGoesDownRemovedAndOnlyMatchesComeBack) {
  EXPECT_EQ(Numbers(ReadSync(*transaction_, Request(OneOf({1, 3, 9})))), (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(probe_->seen.size(), 1u);
  EXPECT_FALSE(probe_->seen[0].constrained);
}

TEST_F(ConstraintsRelaxingStoreTest, CountsEqualWhatTheSameReadReturns) {
  UnitPtr included = Comp({{"tags", With(Arr({}), "IncludedInArray", Str(u"x"))}});
  UnitPtr both = OneOf({2, 3, 4});
  Set(*both, "tags", With(Arr({}), "IncludedInArray", Str(u"x")));
  struct Case {
    const char* name;
    UnitPtr pattern;
    uint32_t count;
  };
  Case cases[] = {{"Or", OneOf({1, 3, 9}), 2}, {"IncludedInArray", std::move(included), 3}, {"Both", std::move(both), 2}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr copy = Por::Util::CopyUnit(*c.pattern, F());
    EXPECT_EQ(ReadSync(*transaction_, Request(std::move(copy))).size(), c.count);
    EXPECT_EQ(Count(std::move(c.pattern)), c.count);
    // The count reads objects below: a store there may answer a read carrying "Counter" with its
    // counter object.
    EXPECT_FALSE(probe_->seen.back().counted);
  }
}

// Over a store that answers a read carrying "Counter" with its counter object (a composite does),
// counts of relaxed patterns still count the matches, and a delete by such a pattern removes them.
TEST(ConstraintsRelaxingOverAComposite, CountsAndDeletesByRelaxedPatterns) {
  std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::Detail::StaticProtocolsRepository().CreateStoreType(u"in-memory://#Feature=SplitHistory");
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::ConstraintsRelaxingObjectStore store(type->CreateStore(F(), *patterns, ""),
                                            std::vector<Por::NameRef>{"Or", "IncludedInArray"});
  auto fill = [&] {
    auto transaction = BeginSync(store);
    for (uint32_t n = 1; n <= 2; ++n) {
      ASSERT_FALSE(DmlTest::CreateSync(*transaction, *KeyedObject(n, {{"v", DW(5)}, {"tags", Arr({DW(n)})}})));
    }
    ASSERT_FALSE(DmlTest::CommitSync(*transaction));
  };
  auto either = [] { return Comp({{"v", With(DW(0), "Or", Arr({DW(5), DW(6)}))}}); };
  auto included = [] { return Comp({{"tags", With(Arr({}), "IncludedInArray", DW(2))}}); };
  const struct {
    const char* name;
    std::function<UnitPtr()> pattern;
    uint32_t matches;
  } cases[] = {{"Or", either, 2}, {"IncludedInArray", included, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill();
    auto transaction = BeginSync(store);
    EXPECT_EQ(ReadSync(*transaction, Request(c.pattern())).size(), c.matches);
    std::vector<Dml::ObjectPtr> counters = ReadSync(*transaction, Request(c.pattern(), DmlTest::CounterOptions()), true);
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counters[0]), c.matches);
    const Dml::ReportSpecification request = Request(c.pattern());
    Dml::StoreOperationPtr remove = Dml::StoreOperations::MakeDeleteByPattern(request, F());
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return remove->Execute(*transaction, h); }));
    EXPECT_TRUE(ReadSync(*transaction, Request(c.pattern())).empty());
    EXPECT_EQ(ReadSync(*transaction, Request(Comp({}))).size(), 2u - c.matches);
    // What is left goes, for the next case.
    Dml::StoreOperationPtr rest = Dml::StoreOperations::MakeDeleteByPattern(Request(Comp({})), F());
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return rest->Execute(*transaction, h); }));
    ASSERT_FALSE(DmlTest::CommitSync(*transaction));
  }
}

TEST_F(ConstraintsRelaxingStoreTest, OffsetAndLimitCountAmongTheMatches) {
  UnitPtr options = Comp({{"SortingOptions", DmlTest::SortKey("n", false)}, {"OffsetOptions", DW(1)}, {"LimitOptions", DW(2)}});
  const Dml::ReportSpecification request = Request(OneOf({1, 3, 4, 5, 6}), std::move(options));
  EXPECT_EQ(Numbers(ReadSync(*transaction_, request)), (std::vector<uint32_t>{3, 4}));
  EXPECT_FALSE(probe_->seen.back().windowed);
  // Ids to leave out still hold below.
  auto left_out = std::make_shared<Dml::ReportSpecification::KeySet>();
  left_out->insert(Dml::GetObjectId(*KeyedObject(3)));
  Dml::ReportSpecification without_three = request;
  without_three.AddKeys(left_out);
  EXPECT_EQ(Numbers(ReadSync(*transaction_, without_three)), (std::vector<uint32_t>{4, 5}));
}

TEST_F(ConstraintsRelaxingStoreTest, IterationsAndSelectsPassUntouched) {
  const Dml::ReportSpecification request = Request(OneOf({1}));
  std::unique_ptr<Dml::ObjectIterator> iterator;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction_->BeginIteration(request, iterator, h); }));
  ASSERT_EQ(probe_->seen.size(), 1u);
  EXPECT_EQ(probe_->seen[0].request, &request);
  EXPECT_TRUE(probe_->seen[0].constrained);
}

TEST_F(ConstraintsRelaxingStoreTest, ErrorsOfTheReadBelowPassUnchanged) {
  for (bool count : {false, true}) {
    base_->FailNext("ReadObjects", Common::Error::Create(1, 0xFC0042));
    Common::Error error;
    UnitPtr options = count ? DmlTest::CounterOptions() : nullptr;
    std::vector<Dml::ObjectPtr> objects = ReadSync(*transaction_, Request(OneOf({1}), std::move(options)), count, &error);
    EXPECT_EQ(error.GetCode(), 0xFC0042u);
    EXPECT_TRUE(objects.empty());
  }
}

}  // namespace
