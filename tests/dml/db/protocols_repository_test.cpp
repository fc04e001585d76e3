// Which descriptors the built-in protocol repository serves, and what its in-memory type makes.
#include "dml/db/protocols_repository.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dml/db/memory_object_store.h"
#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

TEST(ProtocolsRepository, InMemoryDescriptorsOnly) {
  const Dml::Detail::StaticProtocolsRepository repository;
  const std::string untouched = "/tmp/velrun-in-memory-path-never-made/store.db";
  const struct {
    Common::WString descriptor;
    bool served;
  } cases[] = {
      {u"in-memory://", true},
      {u"in-memory:///tmp/velrun-in-memory-path-never-made/store.db", true},
      {u"IN-MEMORY://", false},        // schemes compare case-sensitively
      {u" in-memory://", false},       // a blank before the scheme
      {u"in-memory://#definition", false},  // store definitions are not served
      {u"sqlite-v2:///tmp/x.db", false},
      {u"no scheme", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.descriptor.begin(), c.descriptor.end()));
    std::unique_ptr<Dml::ObjectStoreType> type = repository.CreateStoreType(c.descriptor);
    EXPECT_EQ(type != nullptr, c.served);
    if (type != nullptr) EXPECT_NE(dynamic_cast<Dml::InMemoryObjectStoreType*>(type.get()), nullptr);
  }
  struct stat info;
  EXPECT_NE(stat("/tmp/velrun-in-memory-path-never-made", &info), 0);
}

TEST(ProtocolsRepository, EveryInMemoryStoreIsNewAndEmpty) {
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectStoreType> type = Dml::Detail::StaticProtocolsRepository().CreateStoreType(u"in-memory://");
  ASSERT_NE(type, nullptr);
  std::unique_ptr<Dml::ObjectStore> first = type->CreateStore(F(), *patterns, "History");
  std::unique_ptr<Dml::ObjectStore> second = type->CreateStore(F(), *patterns, "History");
  auto transaction = BeginSync(*first);
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(1)));
  ASSERT_FALSE(CommitSync(*transaction));
  // The second store is not the first's: its gate is free and it holds nothing.
  auto other = BeginSync(*second);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(ReadSync(*other, Request(Comp({}))).empty());
  EXPECT_EQ(ReadSync(*BeginSync(*first), Request(Comp({}))).size(), 1u);
}

}  // namespace
