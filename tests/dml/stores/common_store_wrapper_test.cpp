// The common store wrapper over a test store, completing inline and on worker threads: updates that
// make an object match a definition pattern take it out of the common store.
#include "dml/stores/common_store_wrapper.h"

#include <gtest/gtest.h>

#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/util/diff.h"

namespace {

using namespace Por::Testing;
using DmlTest::RunSync;
using DmlTest::Share;

class Recorder : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& object) override { before = object; }
  void SetAfter(const Dml::ObjectPtr& object) override {
    after = object;
    after_reported = true;
  }
  Dml::ObjectPtr before;
  Dml::ObjectPtr after;
  bool after_reported = false;
};

class CommonStoreWrapperTest : public ::testing::TestWithParam<bool> {
 protected:
  // A wrapper whose definition patterns are those given; objects 1 and 2 are stored, kind "plain".
  void Make(Dml::PatternList patterns) {
    auto inner = std::make_unique<DmlTest::TestObjectStore>(F(), DmlTest::TestStoreOptions{GetParam()});
    inner_ = inner.get();
    inner_->Put(*Plain(1));
    inner_->Put(*Plain(2));
    wrapper_ = std::make_unique<Dml::CommonStoreWrapper>(std::move(inner), std::move(patterns));
    transaction_ = DmlTest::BeginSync(*wrapper_);
    ASSERT_NE(transaction_, nullptr);
    inner_->ClearCalls();
  }
  static UnitPtr Plain(uint32_t n) { return DmlTest::KeyedObject(n, {{"kind", Str(u"plain")}}); }
  static UnitPtr Special(uint32_t n) { return DmlTest::KeyedObject(n, {{"kind", Str(u"special")}}); }
  static Dml::PatternList SpecialPatterns() {
    return {Share(Comp({{"kind", Str(u"other")}})), Share(Comp({{"kind", Str(u"special")}}))};
  }

  Common::Error Update(uint32_t n, const Por::View::Unit& after, const std::shared_ptr<Recorder>& result) {
    UnitPtr patch = Por::Util::CreatePackedDiff(*Plain(n), after, F());
    UnitPtr key = DmlTest::KeyOf(n);
    return RunSync([&](Async::ActionHandler& h) { return transaction_->UpdateObject(*key, *patch, result, h); });
  }

  DmlTest::TestObjectStore* inner_ = nullptr;
  std::unique_ptr<Dml::CommonStoreWrapper> wrapper_;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction_;
};

TEST_P(CommonStoreWrapperTest, AnUnmatchedUpdateIsTheInnerUpdate) {
  Make(SpecialPatterns());
  auto result = std::make_shared<Recorder>();
  UnitPtr after = DmlTest::KeyedObject(1, {{"kind", Str(u"plainer")}});
  ASSERT_TRUE(Update(1, *after, result).IsEmpty());
  ASSERT_NE(result->before, nullptr);
  ASSERT_NE(result->after, nullptr);
  ASSERT_TRUE(DmlTest::CommitSync(*transaction_).IsEmpty());
  EXPECT_EQ(inner_->Objects().size(), 2u);
  for (const std::string& call : inner_->Calls()) EXPECT_EQ(call.rfind("Delete", 0), std::string::npos) << call;
}

TEST_P(CommonStoreWrapperTest, AMatchingUpdateLeavesTheCommonStore) {
  Make(SpecialPatterns());
  auto result = std::make_shared<Recorder>();
  ASSERT_TRUE(Update(2, *Special(2), result).IsEmpty());
  EXPECT_NE(result->before, nullptr);
  EXPECT_TRUE(result->after_reported);
  EXPECT_EQ(result->after, nullptr);
  ASSERT_TRUE(DmlTest::CommitSync(*transaction_).IsEmpty());
  ASSERT_EQ(inner_->Objects().size(), 1u);
  Common::Guid id2;
  id2.data1 = 2;
  EXPECT_EQ(inner_->Find(id2), nullptr);
}

TEST_P(CommonStoreWrapperTest, AMatchingUpdateThatChangesTheKeyLeavesTheCommonStore) {
  Make(SpecialPatterns());
  auto result = std::make_shared<Recorder>();
  ASSERT_TRUE(Update(2, *Special(7), result).IsEmpty());
  EXPECT_NE(result->before, nullptr);
  EXPECT_EQ(result->after, nullptr);
  ASSERT_TRUE(DmlTest::CommitSync(*transaction_).IsEmpty());
  ASSERT_EQ(inner_->Objects().size(), 1u);
  EXPECT_EQ(Dml::GetObjectId(*inner_->Objects()[0]), Dml::GetIdByKey(*DmlTest::KeyOf(1)));
}

TEST_P(CommonStoreWrapperTest, WithoutDefinitionsNothingLeaves) {
  Make({});
  auto result = std::make_shared<Recorder>();
  ASSERT_TRUE(Update(2, *Special(2), result).IsEmpty());
  EXPECT_NE(result->after, nullptr);
  // A create of a matching object is stored: the composite asks the definition stores first.
  ASSERT_TRUE(DmlTest::CreateSync(*transaction_, *Special(3)).IsEmpty());
  ASSERT_TRUE(DmlTest::CommitSync(*transaction_).IsEmpty());
  EXPECT_EQ(inner_->Objects().size(), 3u);
}

TEST_P(CommonStoreWrapperTest, FailuresOfEitherStepEndTheUpdate) {
  Make(SpecialPatterns());
  inner_->FailNext("Update", Common::Error::Create(0x31, 0xFC0011));
  // Errors reach the caller through the journal, in the chain.
  EXPECT_TRUE(Update(1, *Special(1), std::make_shared<Recorder>()).HasCode(0xFC0011));
  inner_->FailNext("Delete", Common::Error::Create(0x32, 0xFC0012));
  auto result = std::make_shared<Recorder>();
  EXPECT_TRUE(Update(1, *Special(1), result).HasCode(0xFC0012));
  EXPECT_TRUE(result->after_reported);
  EXPECT_EQ(result->after, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Completion, CommonStoreWrapperTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Worker" : "Inline"; });

}  // namespace
