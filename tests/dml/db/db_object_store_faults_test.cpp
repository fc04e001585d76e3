// The version-2 object store under faults: the id registry stays in step with the file through
// rollbacks, failed queries, a full disk and a failed shared COMMIT; a killed writer loses no
// acknowledged object; damaged files fail clearly; two files written at once from two threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "dml/db/db_object_store.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/db/v2_store_fixtures.h"
#include "dml/object_key.h"
#include "dml/stores/composite_store_type.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/unit_to_text.h"
#include "support/faulty_vfs.h"

extern char** environ;

namespace DmlTest {
namespace {

using namespace Por::Testing;
using velrun_test::FaultyVfs;

std::unique_ptr<Dml::ObjectStoreTransaction> Begin(Dml::ObjectStore& store) {
  Common::Error error;
  std::unique_ptr<Dml::ObjectStoreTransaction> t = BeginSync(store, &error);
  EXPECT_FALSE(error) << ErrorText(error);
  return t;
}

Common::Error CreateAndCommit(Dml::ObjectStore& store, const std::vector<Dml::ObjectPtr>& objects) {
  auto t = Begin(store);
  if (t == nullptr) return Common::Error::Create(0x1, 0xFC0001);
  for (const Dml::ObjectPtr& object : objects) {
    if (Common::Error error = CreateSync(*t, *object)) return error;
  }
  return CommitSync(*t);
}

std::vector<Dml::ObjectPtr> ReadAll(Dml::ObjectStore& store, const Dml::ReportSpecification& request) {
  auto t = Begin(store);
  if (t == nullptr) return {};
  return ReadSync(*t, request);
}

// The object read by its key, or null.
Dml::ObjectPtr ByKey(Dml::ObjectStore& store, uint32_t n) {
  auto t = Begin(store);
  CollectingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return t->SelectObjectByKey(*KeyOf(n), consumer, h); }));
  return consumer.objects.empty() ? nullptr : consumer.objects[0];
}

bool Holds(Dml::ObjectStore& store, const UnitPtr& object) {
  Dml::ObjectPtr found = ByKey(store, Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object)));
  return found != nullptr && Dml::EqualIgnoringTimestamp(*found, *object);
}

// An object of many properties, most of them never seen before by the store.
UnitPtr Wide(uint32_t n, const std::string& family) {
  UnitPtr object = KeyedObject(n);
  for (int i = 0; i < 50; ++i) Set(*object, family + std::to_string(i), i % 2 ? Str(u"text value") : DW(i));
  return object;
}

TEST(V2StoreRegistry, ACreateRolledBackCanBeMadeAgain) {
  V2FileStore file(F(), u"sqlite-v2://", false);
  for (bool abandon : {false, true}) {
    auto t = Begin(file);
    ASSERT_FALSE(CreateSync(*t, *KeyedObject(1)));
    if (!abandon) {
      ASSERT_FALSE(RollbackSync(*t));
    }
  }
  ASSERT_FALSE(CreateAndCommit(file, {KeyedObject(1)}));
  EXPECT_TRUE(Holds(file, KeyedObject(1)));
}

// A predicate first met in a transaction that rolled back is written with the next object that
// has it, so it is still known after the file is opened again.
TEST(V2StoreRegistry, APredicateOfARolledBackTransactionIsStoredWithItsNextUse) {
  V2FileStore file(F(), u"sqlite-v2://", false);
  {
    auto t = Begin(file);
    ASSERT_FALSE(CreateSync(*t, *KeyedObject(1, {{"novel", Str(u"a")}, {"deep", Comp({{"inner", DW(1)}})}})));
    ASSERT_FALSE(RollbackSync(*t));
  }
  UnitPtr kept = KeyedObject(2, {{"novel", Str(u"b")}, {"deep", Comp({{"inner", DW(2)}})}});
  ASSERT_FALSE(CreateAndCommit(file, {Copy(*kept)}));
  file.Reopen();
  EXPECT_TRUE(Holds(file, kept));
  EXPECT_EQ(ReadAll(file, Request(Comp({{"novel", Str(u"b")}}))).size(), 1u);
}

// The first query on a property marks it indexed and copies its rows into the index tables. When
// that copy fails, or its transaction does not commit, later queries still find the objects.
TEST(V2StoreRegistry, AQueryWhoseIndexingFailedOrRolledBackLeavesLaterQueriesFindingTheObjects) {
  enum End { kRollback, kCommit, kAbandon };
  for (End end : {kRollback, kCommit, kAbandon}) {
    for (bool fail : {true, false}) {
      SCOPED_TRACE(testing::Message() << "end " << end << " fail " << fail);
      V2FileStore file(F(), u"sqlite-v2://", false);
      ASSERT_FALSE(CreateAndCommit(file, {KeyedObject(1, {{"Tag", Str(u"t1")}}), KeyedObject(2, {{"Tag", Str(u"t2")}})}));
      if (fail) {
        RawFile(file.Path()).Exec(
            "CREATE TRIGGER NoIndex BEFORE INSERT ON IndexedPredicate BEGIN SELECT RAISE(ABORT, 'no'); END;");
      }
      {
        auto t = Begin(file);
        Common::Error error;
        std::vector<Dml::ObjectPtr> found = ReadSync(*t, Request(Comp({{"Tag", Str(u"t1")}})), false, &error);
        EXPECT_EQ(static_cast<bool>(error), fail);
        if (end == kRollback) {
          EXPECT_FALSE(RollbackSync(*t));
        } else if (end == kCommit) {
          EXPECT_FALSE(CommitSync(*t));
        }
      }
      if (fail) RawFile(file.Path()).Exec("DROP TRIGGER NoIndex;");
      EXPECT_EQ(ReadAll(file, Request(Comp({{"Tag", Str(u"t1")}}))).size(), 1u);
      EXPECT_EQ(ReadAll(file, Request(Comp({{"Tag", Str(u"t2")}}))).size(), 1u);
      file.Reopen();
      EXPECT_EQ(ReadAll(file, Request(Comp({{"Tag", Str(u"t2")}}))).size(), 1u);
    }
  }
}

// The disk fills up at several points of a create of a 50-property object and its commit; once
// there is room again the same create succeeds in the same process.
TEST(V2StoreRegistry, ACreateThatFailedOnAFullDiskSucceedsOnceThereIsRoom) {
  FaultyVfs vfs;
  V2FileStore file(F(), u"sqlite-v2://", false);
  ASSERT_FALSE(CreateAndCommit(file, {KeyedObject(100)}));
  uint32_t n = 1;
  for (int64_t budget : {0, 1000, 4096, 9000, 20000}) {
    SCOPED_TRACE(budget);
    UnitPtr object = Wide(n, "p" + std::to_string(n) + "_");
    vfs.FailWrites(FaultyVfs::kAny, budget);
    Common::Error error = CreateAndCommit(file, {Copy(*object)});
    vfs.Heal();
    EXPECT_TRUE(error) << "the disk never filled";
    ASSERT_FALSE(CreateAndCommit(file, {Copy(*object)}));
    EXPECT_TRUE(Holds(file, object));
    ++n;
  }
  file.Reopen();
  for (uint32_t i = 1; i < n; ++i) EXPECT_TRUE(Holds(file, Wide(i, "p" + std::to_string(i) + "_"))) << i;
}

// Two stores of one file share its transaction: a store's commit inside it waits on its outcome,
// and a later read by parent of the same store fills the element index from the rows the open
// transaction holds. When another store then rolls the transaction back, reads by parent find what
// the file holds again.
TEST(V2StoreRegistry, ReadsByParentAfterAnotherStoreRolledTheSharedTransactionBackFindWhatTheFileHolds) {
  V2FileStore file(F(), u"sqlite-v2://", false);
  std::unique_ptr<Dml::ObjectStore> a = file.Type().CreateStore(F(), NoPatterns(), "A");
  std::unique_ptr<Dml::ObjectStore> b = file.Type().CreateStore(F(), NoPatterns(), "B");
  auto under = [](uint32_t parent) {
    UnitPtr array = Arr({});
    Por::Util::AppendArrayElement(*array, Por::Util::CopyUnit(*KeyOf(parent), F()));
    return array;
  };
  ASSERT_FALSE(CreateAndCommit(*a, {KeyedObject(2, {{"Parents", under(1)}}), KeyedObject(3, {{"Parents", under(1)}})}));
  // Children of 1, read in a transaction of their own that commits (an abandoned one would roll
  // the shared transaction back).
  auto children = [&] {
    auto t = Begin(*a);
    std::vector<uint32_t> numbers;
    for (const Dml::ObjectPtr& object :
         ReadSync(*t, Request(Comp({{"Parents", With(Arr({}), "IncludedInArray", KeyOf(1))}})))) {
      numbers.push_back(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object)));
    }
    EXPECT_FALSE(CommitSync(*t));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  };
  {
    auto other = Begin(*b);
    {
      auto t = Begin(*a);
      UnitPtr moved = Por::Util::CreatePackedDiff(*Comp({{"Parents", under(1)}}), *Comp({{"Parents", under(9)}}), F());
      ASSERT_FALSE(UpdateSync(*t, *KeyOf(2), *moved));
      ASSERT_FALSE(CommitSync(*t));
    }
    EXPECT_EQ(children(), (std::vector<uint32_t>{3}));
    ASSERT_FALSE(RollbackSync(*other));
  }
  EXPECT_EQ(children(), (std::vector<uint32_t>{2, 3}));
}

// "SplitHistory" on one file: the History store and the common store are two stores of the file,
// which share its one SQL transaction.
class SplitHistoryOnOneFile : public testing::Test {
 protected:
  void Close() {
    composite_.reset();
    type_.reset();
  }
  void Open() {
    Close();
    std::unique_ptr<Dml::ObjectStoreType> base =
        Dml::OpenDbObjectStoreType(Common::FromUtf8(dir_.at("split.db3")), std::make_shared<Dml::SqliteConfiguration>());
    base_ = dynamic_cast<Dml::DbObjectStoreType*>(base.get());
    type_ = Dml::MakeObjectStoreType(u"sqlite-v2://" + Common::FromUtf8(dir_.at("split.db3")) + u"#Feature=SplitHistory",
                                     std::move(base));
    composite_ = type_->CreateStore(F(), NoPatterns(), "");
  }
  static UnitPtr Activity(uint32_t n, uint32_t state, const std::string& extra) {
    return With(KeyedObject(n, {{"State", DW(state)}, {extra, Str(u"x")}}), "Is", Str(u"Tol::History::Plain::Activity"));
  }
  int64_t Count(const std::string& table) {
    return std::stoll(RawFile(dir_.at("split.db3")).Rows("SELECT count(*) FROM " + table).at(0));
  }

  TempDir dir_;
  Dml::DbObjectStoreType* base_ = nullptr;
  std::unique_ptr<Dml::ObjectStoreType> type_;
  std::unique_ptr<Dml::ObjectStore> composite_;
};

TEST_F(SplitHistoryOnOneFile, ComponentsShareOneTransactionAndOneCommit) {
  Open();
  StatementLog log(base_->Database().Open()->NativeHandle());
  ASSERT_FALSE(CreateAndCommit(*composite_, {Activity(1, 5, "a"), Activity(2, 1, "b")}));
  EXPECT_EQ(std::count(log.statements.begin(), log.statements.end(), "BEGIN IMMEDIATE TRANSACTION"), 1);
  EXPECT_EQ(std::count(log.statements.begin(), log.statements.end(), "COMMIT"), 1);
  EXPECT_GT(Count("HistoryNormTuple"), 0);
  EXPECT_GT(Count("NormTuple"), 0);
  EXPECT_TRUE(Holds(*composite_, Activity(1, 5, "a")));
  EXPECT_TRUE(Holds(*composite_, Activity(2, 1, "b")));
}

// A COMMIT that fails leaves both components' registries as the file is: the same objects, with
// the same new properties, can be made again, and are there after reopening.
TEST_F(SplitHistoryOnOneFile, AFailedCommitLeavesEveryComponentsRegistryAsTheFileIs) {
  FaultyVfs vfs;
  Open();
  ASSERT_FALSE(CreateAndCommit(*composite_, {Activity(1, 5, "a"), Activity(2, 1, "b")}));
  const int64_t history_rows = Count("HistoryNormTuple");
  const int64_t common_rows = Count("NormTuple");
  vfs.FailWrites(FaultyVfs::kWal);
  EXPECT_TRUE(CreateAndCommit(*composite_, {Activity(3, 5, "c"), Activity(4, 1, "d")}));
  vfs.Heal();
  EXPECT_EQ(Count("HistoryNormTuple"), history_rows);
  EXPECT_EQ(Count("NormTuple"), common_rows);
  ASSERT_FALSE(CreateAndCommit(*composite_, {Activity(3, 5, "c"), Activity(4, 1, "d")}));
  Open();
  for (const UnitPtr& object : {Activity(1, 5, "a"), Activity(2, 1, "b"), Activity(3, 5, "c"), Activity(4, 1, "d")}) {
    EXPECT_TRUE(Holds(*composite_, object));
  }
  Close();  // before the file system shim goes
}

// Damaged files: a clear error when the store is opened or read, never a crash.
TEST(V2StoreFile, GarbageTruncatedAndDamagedFilesFailClearly) {
  TempDir dir;
  const std::string path = dir.at("store.db3");
  auto open_and_read = [&]() {
    return ErrorOf([&] {
      auto type = OpenV2Type(u"sqlite-v2://" + Common::FromUtf8(path));
      std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), NoPatterns(), "");
      Common::Error error;
      auto t = BeginSync(*store, &error);
      if (error) throw error;
      ReadSync(*t, Request(Comp({})), false, &error);
      if (error) throw error;
    });
  };
  dir.write("store.db3", std::string(10000, 'x'));
  EXPECT_TRUE(open_and_read());
  {
    V2FileStore file(F(), u"sqlite-v2://", false);
    std::vector<Dml::ObjectPtr> objects;
    for (uint32_t n = 1; n <= 200; ++n) objects.push_back(Wide(n, "q"));
    ASSERT_FALSE(CreateAndCommit(file, objects));
    file.Close();
    const std::string whole = file.Dir().read("store.db3");
    ASSERT_GT(whole.size(), 8192u);
    dir.write("store.db3", whole.substr(0, whole.size() / 3));
    (void)open_and_read();  // may read what is left; must not crash
    std::string damaged = whole;
    for (size_t i = 4096 * 3; i < 4096 * 4 && i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    dir.write("store.db3", damaged);
    (void)open_and_read();
  }
}

// A short mutation fuzz: a small valid file with bytes flipped, pages overwritten or cut short is
// opened, read whole, read by a pattern, and written to; every failure is a clear error.
TEST(V2StoreFile, MutatedSmallFilesNeverCrash) {
  std::string valid;
  {
    V2FileStore file(F(), u"sqlite-v2://", false);
    std::vector<Dml::ObjectPtr> objects;
    for (uint32_t n = 1; n <= 12; ++n) {
      objects.push_back(KeyedObject(n, {{"kind", Str(n % 2 ? u"odd" : u"even")}, {"items", Arr({DW(n), Str(u"s")})}}));
    }
    ASSERT_FALSE(CreateAndCommit(file, objects));
    ASSERT_EQ(ReadAll(file, Request(Comp({{"kind", Str(u"odd")}}))).size(), 6u);
    file.Close();
    valid = file.Dir().read("store.db3");
  }
  ASSERT_FALSE(valid.empty());
  std::mt19937 random(4141);
  int opened = 0;
  for (int round = 0; round < 120; ++round) {
    std::string mutated = valid;
    switch (round % 3) {
      case 0:
        for (int flips = std::uniform_int_distribution<int>(1, 8)(random); flips > 0; --flips) {
          mutated[std::uniform_int_distribution<size_t>(0, mutated.size() - 1)(random)] ^=
              static_cast<char>(1 << std::uniform_int_distribution<int>(0, 7)(random));
        }
        break;
      case 1: {
        const size_t page = std::uniform_int_distribution<size_t>(0, mutated.size() / 4096 - 1)(random) * 4096;
        for (size_t i = page; i < page + 4096 && i < mutated.size(); ++i) mutated[i] = static_cast<char>(random());
        break;
      }
      default:
        mutated.resize(std::uniform_int_distribution<size_t>(0, mutated.size())(random));
        break;
    }
    TempDir dir;
    dir.write("store.db3", mutated);
    const Common::Error error = ErrorOf([&] {
      auto type =
          OpenV2Type(u"sqlite-v2://" + Common::FromUtf8(dir.at("store.db3")));
      std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), NoPatterns(), "");
      Common::Error step;
      auto t = BeginSync(*store, &step);
      if (step) throw step;
      ReadSync(*t, Request(Comp({})), false, &step);
      ReadSync(*t, Request(Comp({{"kind", Str(u"odd")}})), false, &step);
      step = CreateSync(*t, *KeyedObject(99, {{"kind", Str(u"odd")}}));
      if (!step) step = CommitSync(*t);
      ++opened;
    });
    if (error) {
      EXPECT_FALSE(error.GetText().empty());
    }
  }
  EXPECT_GT(opened, 0);
}

// Two stores on two files, each written by a thread of its own, with checkpoints, at once.
TEST(V2StoreFile, TwoFilesWrittenFromTwoThreadsAtOnce) {
  V2FileStore first(F(), u"sqlite-v2://", false);
  V2FileStore second(F(), u"large-sqlite-v2://", false);
  auto writer = [](Dml::ObjectStore* store) {
    for (uint32_t round = 0; round < 20; ++round) {
      std::vector<Dml::ObjectPtr> objects;
      for (uint32_t i = 0; i < 20; ++i) objects.push_back(KeyedObject(round * 100 + i + 1, {{"r", DW(round)}}));
      EXPECT_FALSE(CreateAndCommit(*store, objects));
      auto t = BeginSync(*store);
      EXPECT_EQ(ReadSync(*t, Request(Comp({{"r", DW(round)}}))).size(), 20u);
    }
  };
  std::thread a(writer, &first);
  std::thread b(writer, &second);
  a.join();
  b.join();
  for (Dml::ObjectStore* store : {static_cast<Dml::ObjectStore*>(&first), static_cast<Dml::ObjectStore*>(&second)}) {
    EXPECT_EQ(ReadAll(*store, Request(Comp({}))).size(), 400u);
  }
}

constexpr const char* kWriterEnv = "VELRUN_TEST_V2_WRITER";
constexpr int kAckFd = 200;

UnitPtr KillObject(uint32_t n) {
  return KeyedObject(n, {{"name", Str(u"object " + Common::FromUtf8(std::to_string(n)))},
                         {"items", With(Arr({DW(n), DW(n + 1)}), "Searchable", Nil())},
                         {"sub", Comp({{"x", DW(n * 3)}, {"y", Str(u"why")}})}});
}

// Run by the next test in a process of its own: commits objects from the number in the
// environment on, one per transaction, and writes each number to descriptor kAckFd once committed.
TEST(V2StoreWriter, CommitsAndAcknowledgesUntilKilled) {
  const char* request = std::getenv(kWriterEnv);
  if (request == nullptr) GTEST_SKIP() << "started by V2StoreKill.AcknowledgedObjectsSurviveAKilledWriter";
  // A writer whose test is gone must not go on filling the disk.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string text(request);
  const std::string path = text.substr(text.find(':') + 1);
  uint32_t n = static_cast<uint32_t>(std::stoul(text.substr(0, text.find(':'))));
  auto type = OpenV2Type(u"sqlite-v2://" + Common::FromUtf8(path));
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), NoPatterns(), "");
  for (const uint32_t last = n + 10000; n < last; ++n) {
    if (CreateAndCommit(*store, {KillObject(n)})) _exit(3);
    const std::string line = std::to_string(n) + "\n";
    if (::write(kAckFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
  }
}

TEST(V2StoreKill, AcknowledgedObjectsSurviveAKilledWriter) {
  TempDir dir;
  const std::string path = dir.at("killed.db3");
  std::mt19937 random(41);
  std::vector<uint32_t> acknowledged;
  for (int trial = 0; trial < 8; ++trial) {
    const int kill_after = std::uniform_int_distribution<int>(1, 40)(random);
    const std::string request = std::string(kWriterEnv) + "=" + std::to_string(trial * 1000 + 1) + ":" + path;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(request.c_str()));
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=V2StoreWriter.CommitsAndAcknowledgesUntilKilled";
    char* argv[] = {&self[0], &filter[0], nullptr};
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kAckFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string pending;
    int seen = 0;
    char buffer[256];
    while (seen < kill_after) {
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        acknowledged.push_back(static_cast<uint32_t>(std::stoul(pending.substr(0, end))));
        ++seen;
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_fds[0]);
    ASSERT_GE(seen, kill_after) << "the writer ended early with status " << status;
  }
  RawFile raw(path);
  EXPECT_EQ(raw.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(raw.Rows("SELECT count(*) FROM NormTuple WHERE Subject NOT IN (SELECT id FROM Subject) OR Predicate "
                     "NOT IN (SELECT id FROM Predicate)"),
            std::vector<std::string>{"0"});
  auto type = OpenV2Type(u"sqlite-v2://" + Common::FromUtf8(path));
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), NoPatterns(), "");
  for (uint32_t n : acknowledged) EXPECT_TRUE(Holds(*store, KillObject(n))) << n;
}

}  // namespace
}  // namespace DmlTest
