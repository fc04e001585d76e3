#include "dml/stores/constraints_relaxing_store.h"

#include <gtest/gtest.h>

#include "dml/client/options/report_options.h"
#include "dml/object_key.h"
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
                               request.HasLimit() || request.GetOffset() != 0, consumer});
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
