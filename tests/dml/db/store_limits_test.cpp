// Limits every store keeps alike: an object nested deeper than units may nest is refused at create
// and at update, before anything is written and without walking a hostile depth to its end; a
// pattern of more values than SQLite joins in one select is answered.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/protocols_repository.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/limits.h"
#include "por/util/properties.h"
#include "por/util/unit_to_text.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

UnitPtr KeyOf(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return With(GuidU(id), "PrimaryKey", Nil());
}

// Hangs composites under "x" below `top` until `levels` units stand from `top` down, the deepest a
// DWord; takes them off from the bottom up, so that a hostile depth does not recurse in the test.
class Chain {
 public:
  Chain(Por::Construction::Unit& top, uint32_t levels) {
    Por::Construction::Unit* at = &top;
    levels_.push_back(at);
    for (uint32_t level = 2; level < levels; ++level) {
      UnitPtr next = Comp({});
      Por::Construction::Unit* inner = next.get();
      Set(*at, "x", std::move(next));
      levels_.push_back(at = inner);
    }
    Set(*at, "x", DW(1));
  }
  ~Chain() {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) Por::Util::RemoveProperty(**level, "x");
  }

 private:
  std::vector<Por::Construction::Unit*> levels_;
};

class StoreLimits : public testing::TestWithParam<const char16_t*> {
 protected:
  void SetUp() override {
    Common::WString descriptor = GetParam();
    if (descriptor != u"in-memory://") descriptor += Common::FromUtf8(dir_.at("store.db3"));
    patterns_ = Dml::NewPatternFactory();
    type_ = Dml::Detail::StaticProtocolsRepository().CreateStoreType(descriptor);
    store_ = type_->CreateStore(F(), *patterns_, "");
  }

  // Runs `step` in a transaction that commits when it succeeds; answers its error.
  Common::Error InTransaction(const std::function<Common::Error(Dml::ObjectStoreTransaction&)>& step) {
    auto transaction = BeginSync(*store_);
    Common::Error error = step(*transaction);
    if (!error) error = CommitSync(*transaction);
    return error;
  }

  std::vector<Dml::ObjectPtr> Everything() {
    auto transaction = BeginSync(*store_);
    Common::Error error;
    std::vector<Dml::ObjectPtr> all = ReadSync(*transaction, Request(Comp({})), false, &error);
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    return all;
  }

  TempDir dir_;
  std::unique_ptr<Dml::PatternFactory> patterns_;
  std::unique_ptr<Dml::ObjectStoreType> type_;
  std::unique_ptr<Dml::ObjectStore> store_;
};

TEST_P(StoreLimits, DeeperThanTheLimitIsRefusedAtCreate) {
  for (uint32_t levels : {Por::kMaxUnitNesting + 1, uint32_t{100000}}) {
    SCOPED_TRACE(levels);
    UnitPtr object = Comp({{"ID", KeyOf(7)}});
    Chain chain(*object, levels);
    Common::Error error = InTransaction([&](Dml::ObjectStoreTransaction& t) { return CreateSync(t, *object); });
    EXPECT_EQ(error.GetCode(), 0xFC0011u);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "DML: Unsupported object format.");
    EXPECT_TRUE(Everything().empty());
  }
  // At the limit the object is stored and reads back.
  UnitPtr object = Comp({{"ID", KeyOf(7)}});
  Chain chain(*object, Por::kMaxUnitNesting);
  ASSERT_FALSE(InTransaction([&](Dml::ObjectStoreTransaction& t) { return CreateSync(t, *object); }));
  EXPECT_EQ(Everything().size(), 1u);
}

TEST_P(StoreLimits, AnUpdateThatWouldGoDeeperIsRefusedAndChangesNothing) {
  UnitPtr object = Comp({{"ID", KeyOf(7)}, {"n", DW(1)}});
  ASSERT_FALSE(InTransaction([&](Dml::ObjectStoreTransaction& t) { return CreateSync(t, *object); }));
  for (uint32_t levels : {Por::kMaxUnitNesting, uint32_t{100000}}) {
    SCOPED_TRACE(levels);
    // "n" becomes a chain: the object then nests one level deeper than the chain.
    UnitPtr diff = With(Comp({{"n", Comp({})}}), "PackedDiff", Nil());
    Chain chain(Por::Util::GetConstructionProperty(*diff, "n").GetUnit(), levels);
    Common::Error error =
        InTransaction([&](Dml::ObjectStoreTransaction& t) { return UpdateSync(t, *KeyOf(7), *diff); });
    EXPECT_EQ(error.GetCode(), 0xFC0011u);
    std::vector<Dml::ObjectPtr> all = Everything();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(Common::ToUtf8(Por::Util::UnitToText(*all[0])), Common::ToUtf8(Por::Util::UnitToText(*object)));
  }
}

TEST_P(StoreLimits, APatternOfMoreValuesThanOneSelectJoinsIsAnswered) {
  UnitPtr wide = Comp({{"ID", KeyOf(1)}});
  UnitPtr other = Comp({{"ID", KeyOf(2)}});
  UnitPtr pattern = Comp({});
  for (uint32_t n = 0; n < 70; ++n) {
    const std::string name = "p" + std::to_string(n);
    Set(*wide, name, DW(n));
    Set(*other, name, DW(n == 69 ? 0 : n));  // differs in the last value only
    Set(*pattern, name, DW(n));
  }
  ASSERT_FALSE(InTransaction([&](Dml::ObjectStoreTransaction& t) {
    Common::Error error = CreateSync(t, *wide);
    return error ? error : CreateSync(t, *other);
  }));
  auto transaction = BeginSync(*store_);
  Common::Error error;
  std::vector<Dml::ObjectPtr> found = ReadSync(*transaction, Request(std::move(pattern)), false, &error);
  ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Common::ToUtf8(Por::Util::UnitToText(*found[0])), Common::ToUtf8(Por::Util::UnitToText(*wide)));
}

std::string StoreName(const testing::TestParamInfo<const char16_t*>& info) {
  static const char* const kNames[] = {"InMemory", "Sqlite", "FilteredV1", "SqliteV2"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreLimits,
                         testing::Values(u"in-memory://", u"sqlite://", u"filteredv1://", u"sqlite-v2://"), StoreName);

}  // namespace
