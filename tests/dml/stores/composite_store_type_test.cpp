// Choosing the store type from a store descriptor, and the composite the type builds.
#include "dml/stores/composite_store_type.h"

#include <gtest/gtest.h>

#include "dml/db/store_descriptor.h"
#include "dml/stores/composite_store.h"
#include "dml/stores/store_conformance.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "dml/object_key.h"
#include "por/util/diff.h"
#include "por/util/patterns.h"

namespace {

using namespace Por::Testing;

// Makes test stores and records the names it was asked for.
class TestStoreType : public Dml::ObjectStoreType {
 public:
  explicit TestStoreType(DmlTest::TestStoreOptions options = {}) : options_(options) {}
  std::unique_ptr<Dml::ObjectStore> CreateStore(Por::Construction::UnitFactory& factory, const Dml::PatternFactory&,
                                                 const std::string& name) const override {
    names.push_back(name);
    auto store = std::make_unique<DmlTest::TestObjectStore>(factory, options_);
    stores.push_back(store.get());
    return store;
  }
  mutable std::vector<std::string> names;
  mutable std::vector<DmlTest::TestObjectStore*> stores;

 private:
  const DmlTest::TestStoreOptions options_;
};

class NoPatterns : public Dml::PatternFactory {
 public:
  std::unique_ptr<Dml::ObjectPattern> Create(const std::shared_ptr<const Por::View::Unit>&) const override {
    return nullptr;
  }
};

TEST(StoreDescriptor, Parse) {
  struct Case {
    const char16_t* text;
    const char16_t* scheme;
    const char16_t* path;
    std::set<Common::WString> definitions;
  };
  const Case cases[] = {
      {u"sqlite-v2://C:/db/core.db", u"sqlite-v2://", u"C:/db/core.db", {}},
      {u"plain/path", u"", u"plain/path", {}},
      {u"in-memory://x#b=1#a=2#b=1", u"in-memory://", u"x", {u"a=2", u"b=1"}},
      {u"x#", u"", u"x", {}},
      {u"x##", u"", u"x", {u""}},
      {u"p#q://r", u"", u"p", {u"q://r"}},
  };
  for (const Case& c : cases) {
    Dml::StoreDescriptor d = Dml::StoreDescriptor::Parse(c.text);
    EXPECT_EQ(d.scheme, c.scheme);
    EXPECT_EQ(d.path, c.path);
    EXPECT_EQ(d.parameters, c.definitions);
  }
}

const char16_t kDefA[] = u"StoreName=A&StorePattern=.Composite().Property(\"kind\").String(\"a\").End().End()";
const char16_t kDefAReordered[] = u"StorePattern=.Composite().Property(\"kind\").String(\"a\").End().End()&StoreName=A";
const char16_t kDefB[] = u"StoreName=B&StorePattern=.Composite().Property(\"kind\").String(\"b\").End().End()";

TEST(MakeObjectStoreType, Table) {
  struct Case {
    Common::WString text;
    bool composite;
    std::vector<std::string> names;  // of the stores CreateStore asks the base type for
  };
  const Common::WString defs = Common::WString(u"#") + kDefB + u"#" + kDefA;
  const Case cases[] = {
      {u"sqlite-v2://core.db", false, {""}},
      {u"postgresql://host/db" + defs, false, {""}},
      {u"postgresql-v2://host/db" + defs, true, {"A", "B", ""}},
      {u"external-sql://dsn" + defs, false, {""}},
      {u"sqlite-v2://core.db" + defs, true, {"A", "B", ""}},
      {u"in-memory://" + defs, true, {"A", "B", ""}},
      {u"core.db" + defs, true, {"A", "B", ""}},
      {u"in-memory://#" + Common::WString(kDefA) + u"#" + kDefA + u"#" + kDefAReordered, true, {"A", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()).substr(0, 40));
    auto base = std::make_unique<TestStoreType>();
    TestStoreType* raw = base.get();
    std::unique_ptr<Dml::ObjectStoreType> type = Dml::MakeObjectStoreType(c.text, std::move(base));
    EXPECT_EQ(type.get() != raw, c.composite);
    NoPatterns patterns;
    std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), patterns, "");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(raw->names, c.names);
    auto* composite = dynamic_cast<Dml::CompositeObjectStore*>(store.get());
    EXPECT_EQ(composite != nullptr, c.composite);
    if (composite != nullptr) {
      EXPECT_EQ(composite->GetComponentCount(), c.names.size());
    }
  }
}

TEST(MakeObjectStoreType, ARepeatedNameWithOtherContentIsRefused) {
  const Common::WString clash = u"in-memory://#" + Common::WString(kDefA) + u"#StoreName=A&StorePattern=.Nil()";
  try {
    Dml::MakeObjectStoreType(clash, std::make_unique<TestStoreType>());
    ADD_FAILURE() << "accepted";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFC0034u);
  }
  // A definition store may not take the common store's name.
  auto type = Dml::MakeObjectStoreType(u"in-memory://#" + Common::WString(kDefA), std::make_unique<TestStoreType>());
  NoPatterns patterns;
  EXPECT_THROW(type->CreateStore(F(), patterns, "A"), Common::Error);
}

TEST(MakeObjectStoreType, AFinishedActivityMovesToHistory) {
  auto base = std::make_unique<TestStoreType>();
  TestStoreType* made = base.get();
  auto type = Dml::MakeObjectStoreType(u"in-memory://#Feature=SplitHistory", std::move(base));
  NoPatterns patterns;
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), patterns, "");
  ASSERT_EQ(made->names, (std::vector<std::string>{"History", ""}));
  auto activity = [](uint32_t state) {
    return With(DmlTest::KeyedObject(1, {{"State", DW(state)}}), "Is", Str(u"Tol::History::Plain::Activity"));
  };
  auto t = DmlTest::BeginSync(*store);
  ASSERT_NE(t, nullptr);
  ASSERT_FALSE(DmlTest::CreateSync(*t, *activity(1)));
  UnitPtr patch = Por::Util::CreatePackedDiff(*activity(1), *activity(5), F());
  ASSERT_FALSE(DmlTest::UpdateSync(*t, *DmlTest::KeyOf(1), *patch));
  ASSERT_FALSE(DmlTest::CommitSync(*t));
  const Common::Guid id = Dml::GetIdByKey(*DmlTest::KeyOf(1));
  EXPECT_EQ(made->stores[1]->Find(id), nullptr);
  ASSERT_NE(made->stores[0]->Find(id), nullptr);
  EXPECT_TRUE(Por::Util::MatchesPattern(*made->stores[0]->Find(id), *Comp({{"State", DW(5)}})));
}

// The contract of a store, over a composite the type builds: objects 1 and 2 of the suite go to
// definition stores of their own (registering stores whose index holds "kind", so that reads by
// kind are pruned), the rest to the common store.
std::unique_ptr<Dml::ObjectStore> MakeSplitComposite(Por::Construction::UnitFactory& factory, bool on_worker) {
  static const NoPatterns patterns;
  const Common::WString descriptor =
      u"in-memory://"
      u"#StoreName=One&StorePattern=Composite().Property('n').DWord(1).End().End()&StoreRegistryConfiguration=Discrete(.kind)"
      u"#StoreName=Two&StorePattern=Composite().Property('n').DWord(2).End().End()&StoreRegistryConfiguration=Discrete(.kind)";
  DmlTest::TestStoreOptions options;
  options.complete_on_worker = on_worker;
  auto type = Dml::MakeObjectStoreType(descriptor, std::make_unique<TestStoreType>(options));
  return type->CreateStore(factory, patterns, "");
}

using DmlTest::StoreConformance;
INSTANTIATE_TEST_SUITE_P(
    CompositeStore, StoreConformance,
    testing::Values(DmlTest::StoreUnderTest{"Inline", [](Por::Construction::UnitFactory& f) { return MakeSplitComposite(f, false); }},
                    DmlTest::StoreUnderTest{"Worker", [](Por::Construction::UnitFactory& f) { return MakeSplitComposite(f, true); }}),
    DmlTest::StoreName);

}  // namespace
