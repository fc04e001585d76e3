// Which store types the built-in protocol repository makes of descriptors, and what they make.
#include "dml/db/protocols_repository.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dml/db/memory_object_store.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/stores/composite_store.h"
#include "dml/stores/composite_store_type.h"
#include "por/util/patterns.h"
#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

const char16_t kDefA[] = u"StoreName=A&StorePattern=.Composite().Property(\"kind\").String(\"a\").End().End()";
const char16_t kDefB[] = u"StoreName=B&StorePattern=.Composite().Property(\"kind\").String(\"b\").End().End()";

// A folder no in-memory store may create; per process, since other test runs on this machine may
// open the same descriptors with stores that do create their folders.
const std::string kNeverMade = "/tmp/velrun-in-memory-path-never-made-" + std::to_string(getpid());

Common::WString NeverMade() { return Common::WString(kNeverMade.begin(), kNeverMade.end()); }

size_t EntriesIn(const std::string& folder) {
  size_t count = 0;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
    closedir(listing);
  }
  return count;
}

uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Common::Error& e) {
    return e.GetCode();
  }
  return 0;
}

// Which type each descriptor yields, and the errors of descriptors that cannot make one: by the
// type itself (`type_error`) or by its CreateStore for a core's empty name (`store_error`).
TEST(ProtocolsRepository, DescriptorTable) {
  enum Kind { kNone, kInMemory, kComposite, kFile };
  const Common::WString a = kDefA;
  const Common::WString b = kDefB;
  const struct {
    Common::WString descriptor;
    Kind kind;
    size_t components;  // of a composite store
    uint32_t type_error;
    uint32_t store_error;
  } cases[] = {
      {u"in-memory://", kInMemory, 0, 0, 0},
      {u"in-memory://" + NeverMade() + u"/store.db", kInMemory, 0, 0, 0},
      {u"in-memory://#", kInMemory, 0, 0, 0},  // ending in its first "#": no definitions
      {u"in-memory://#" + a, kComposite, 2, 0, 0},
      {u"in-memory://" + NeverMade() + u"#" + b + u"#" + a + u"#" + b, kComposite, 3, 0, 0},
      {u"in-memory://#Feature=SplitHistory", kComposite, 2, 0, 0},
      // Other schemes open their path as a file of the first schema ({dir} is a new directory).
      {u"IN-MEMORY://{dir}/a.db3", kFile, 0, 0, 0},   // schemes compare case-sensitively
      {u" in-memory://{dir}/b.db3", kFile, 0, 0, 0},  // a blank before the scheme
      {u"{dir}/in-memory:/c.db3", kFile, 0, 0, 0},
      // A scheme after "#" belongs to a definition, here one without a name: refused before the
      // file is made.
      {u"{dir}/d.db3#in-memory://", kNone, 0, 0xFC0034, 0},
      {u"postgresql://{dir}/e.db3#" + a, kFile, 0, 0, 0},  // definitions are not read
      {u"{dir}/no scheme", kFile, 0, 0, 0},
      {u"", kNone, 0, 0xFC0034, 0},  // no path
      {u"sqlite-v2://#" + a, kNone, 0, 0xFC0034, 0},
      // Bad definitions, refused before any file is made: one name with two contents, the empty
      // definition (its store would be the common store), an unreadable pattern and an unreadable
      // registry configuration; names that are no plain identifiers, names whose tables another
      // store or the file has (SQLite folds the case of names).
      {u"in-memory://#" + a + u"#StoreName=A&StorePattern=.Nil()", kNone, 0, 0xFC0034, 0},
      {u"in-memory://##", kNone, 0, 0xFC0034, 0},
      {u"in-memory://#StoreName=C&StorePattern=.Composite(", kNone, 0, 0xFC0034, 0},  // the text ends early
      {u"in-memory://#StoreName=C&StoreRegistryConfiguration=Discrete(State)", kNone, 0, 0xFC0034, 0},
      {u"{dir}/f.db3#StoreName=C D", kNone, 0, 0xFC0034, 0},
      {u"sqlite-v2://{dir}/g.db3#StoreName=a#StoreName=A", kNone, 0, 0xFC0034, 0},
      {u"sqlite-v2://{dir}/h.db3#StoreName=X#StoreName=XIndexed", kNone, 0, 0xFC0034, 0},
      {u"sqlite-v2://{dir}/i.db3#StoreName=Ordered", kNone, 0, 0xFC0034, 0},
      {u"{dir}/j.db3#StoreName=Builtin", kNone, 0, 0xFC0034, 0},
      {u"{dir}/k.db3#StoreName=indexed", kNone, 0, 0xFC0034, 0},
      {u"{dir}/l.db3#StoreName=Human", kNone, 0, 0xFC0034, 0},
      {u"{dir}/m.db3#StoreName=SQLITE_x", kNone, 0, 0xFC0034, 0},
      {u"in-memory://#StoreName=History#Feature=SplitHistory", kNone, 0, 0xFC0034, 0},
  };
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  const Dml::Detail::StaticProtocolsRepository repository;
  for (const auto& c : cases) {
    const TempDir dir;
    Common::WString descriptor = c.descriptor;
    const size_t at = descriptor.find(u"{dir}");
    if (at != Common::WString::npos) descriptor.replace(at, 5, Common::FromUtf8(dir.path()));
    SCOPED_TRACE(Common::ToUtf8(descriptor));
    std::unique_ptr<Dml::ObjectStoreType> type;
    EXPECT_EQ(CodeOf([&] { type = repository.CreateStoreType(descriptor); }), c.type_error);
    if (c.type_error != 0) {
      // Nothing was made for a descriptor that cannot be used.
      if (at != Common::WString::npos) {
        EXPECT_EQ(EntriesIn(dir.path()), 0u);
      }
      continue;
    }
    ASSERT_EQ(type != nullptr, c.kind != kNone);
    if (type == nullptr) continue;
    EXPECT_EQ(dynamic_cast<Dml::InMemoryObjectStoreType*>(type.get()) != nullptr, c.kind == kInMemory);
    EXPECT_EQ(dynamic_cast<Dml::CompositeObjectStoreType*>(type.get()) != nullptr, c.kind == kComposite);
    std::unique_ptr<Dml::ObjectStore> store;
    EXPECT_EQ(CodeOf([&] { store = type->CreateStore(F(), *patterns, ""); }), c.store_error);
    if (c.store_error != 0) continue;
    ASSERT_NE(store, nullptr);
    auto* composite = dynamic_cast<Dml::CompositeObjectStore*>(store.get());
    EXPECT_EQ(composite != nullptr, c.kind == kComposite);
    if (composite != nullptr) {
      EXPECT_EQ(composite->GetComponentCount(), c.components);
    }
    // A file of the first schema, with its tables.
    if (at != Common::WString::npos) {
      const std::string path = Common::ToUtf8(descriptor.substr(at, descriptor.find(u'#', at) - at));
      EXPECT_EQ(RawFile(path).Rows("SELECT count(*) FROM sqlite_master WHERE name = 'BusinessObjects'"),
                std::vector<std::string>{"1"});
    }
  }
  struct stat info;
  EXPECT_NE(stat(kNeverMade.c_str(), &info), 0);
}

// Objects of a definition go to its store, the others to the common store; reads see both.
TEST(ProtocolsRepository, DefinitionsMakeACompositeOfInMemoryStores) {
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::Detail::StaticProtocolsRepository().CreateStoreType(u"in-memory://#" + Common::WString(kDefA));
  ASSERT_NE(type, nullptr);
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), *patterns, "");
  auto transaction = BeginSync(*store);
  ASSERT_NE(transaction, nullptr);
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(1, {{"kind", Str(u"a")}})));
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(2, {{"kind", Str(u"z")}})));
  EXPECT_TRUE(CreateSync(*transaction, *KeyedObject(1, {{"kind", Str(u"a")}})).HasCode(0xFC0020));
  ASSERT_FALSE(CommitSync(*transaction));
  transaction.reset();
  auto reader = BeginSync(*store);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(ReadSync(*reader, Request(Comp({}))).size(), 2u);  // the definition store's registry is no object
  for (const auto& [kind, n] : {std::pair<const char16_t*, uint32_t>{u"a", 1}, {u"z", 2}}) {
    const std::vector<Dml::ObjectPtr> found = ReadSync(*reader, Request(Comp({{"kind", Str(kind)}})));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(Por::Util::MatchesPattern(*found[0], *Comp({{"n", DW(n)}})));
  }
  auto* composite = dynamic_cast<Dml::CompositeObjectStore*>(store.get());
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->GetComponentCount(), 2u);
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
