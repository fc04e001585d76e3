// First-schema files under faults: a writer killed in the middle of its commits, a full disk, and
// files with damaged bytes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dml/db/v1_store_fixtures.h"
#include "dml/object_key.h"
#include "support/faulty_vfs.h"
#include "por/util/diff.h"
#include "por/util/unit_compare.h"

extern char** environ;

namespace DmlTest {
namespace {

using namespace Por::Testing;

constexpr const char* kWriterEnv = "VELRUN_TEST_V1_WRITER";
constexpr int kAckFd = 3;

// Object n as the writer makes it: a few values, an array, a trait.
UnitPtr WriterObject(uint32_t n) {
  return With(KeyedObject(n, {{"Name", Str(u"object " + Common::FromUtf8(std::to_string(n)))},
                              {"List", Arr({DW(n), DW(n + 1)})},
                              {"Size", QW(n * 1000ull)}}),
              "Is", Str(u"Item"));
}

std::vector<Dml::ObjectPtr> FindByKey(Dml::ObjectStore& store, uint32_t n, Common::Error* error = nullptr) {
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store, error);
  if (transaction == nullptr) return {};
  CollectingConsumer consumer;
  UnitPtr key = KeyOf(n);
  Common::Error result =
      RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*key, consumer, h); });
  if (error != nullptr) *error = result;
  return consumer.objects;
}

// Run by the next test in a process of its own: commits WriterObject(n) for n = first, first + 1,
// ... one per transaction, into the file named by the environment ("<first>:<path>"), and writes
// each n to descriptor 3 once its commit has completed, until it is killed.
TEST(V1StoreWriter, CommitsObjectsUntilKilled) {
  const char* setting = std::getenv(kWriterEnv);
  if (setting == nullptr) GTEST_SKIP() << "started by V1StoreFaults.AKilledWriterKeepsEveryAcknowledgedObject";
  const std::string text = setting;
  uint32_t n = static_cast<uint32_t>(std::stoul(text.substr(0, text.find(':'))));
  const std::string path = text.substr(text.find(':') + 1);
  std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::Detail::StaticProtocolsRepository().CreateStoreType(Common::FromUtf8(path));
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), V1Patterns(), "");
  for (;; ++n) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*store);
    ASSERT_NE(transaction, nullptr);
    UnitPtr object = WriterObject(n);
    const Common::Error created = CreateSync(*transaction, *object);
    ASSERT_FALSE(created) << ErrorText(created);
    const Common::Error committed = CommitSync(*transaction);
    ASSERT_FALSE(committed) << ErrorText(committed);
    const std::string ack = std::to_string(n) + "\n";
    ASSERT_EQ(::write(kAckFd, ack.data(), ack.size()), static_cast<ssize_t>(ack.size()));
  }
}

// Starts the writer on `path` from `first`; returns its pid and the read end of its acks.
pid_t StartWriter(const std::string& path, uint32_t first, int& acks) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const std::string setting = std::string(kWriterEnv) + "=" + std::to_string(first) + ":" + path;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(setting.c_str()));
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=V1StoreWriter.CommitsObjectsUntilKilled";
  char* argv[] = {&self[0], &filter[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (fds[0] != kAckFd) posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kAckFd);
  pid_t child = -1;
  if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  acks = fds[0];
  return child;
}

// Reads acknowledgements until `count` have come or the writer's end closes; returns the last n.
uint32_t ReadAcks(int fd, int count, int& read_count) {
  uint32_t last = 0;
  std::string line;
  char c;
  while (read_count < count && ::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    last = static_cast<uint32_t>(std::stoul(line));
    line.clear();
    ++read_count;
  }
  return last;
}

// Killed at random moments of its commit loop, the writer loses no acknowledged object: after each
// kill the file opens, passes SQLite's check, holds every acknowledged object whole, and every
// object has both its rows and its image.
TEST(V1StoreFaults, AKilledWriterKeepsEveryAcknowledgedObject) {
  auto dir = std::make_shared<TempDir>();
  const std::string path = dir->at("store.db3");
  std::mt19937 random(42);
  uint32_t next = 1;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int acks = -1;
    const pid_t child = StartWriter(path, next, acks);
    ASSERT_GT(child, 0);
    int count = 0;
    const uint32_t last = ReadAcks(acks, 1 + static_cast<int>(random() % 30), count);
    // Kill at once, or after a moment within the next commits.
    if (random() % 2 != 0) ::usleep(static_cast<useconds_t>(random() % 3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(acks);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;
    ASSERT_GT(count, 0) << "the writer acknowledged nothing";

    RawFile raw(path);
    EXPECT_EQ(raw.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(raw.Rows("SELECT count(*) FROM (SELECT DISTINCT Subject FROM BusinessObjects) s WHERE NOT EXISTS "
                       "(SELECT 1 FROM BusinessObjectImage i WHERE i.ObjectID = substr(s.Subject, 1, 36))"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(raw.Rows("SELECT count(*) FROM BusinessObjectImage i WHERE NOT EXISTS (SELECT 1 FROM "
                       "BusinessObjects t WHERE t.Subject = i.ObjectID || '-0')"),
              std::vector<std::string>{"0"});
    V1Store store(dir, "");
    for (uint32_t n = 1; n <= last; ++n) {
      std::vector<Dml::ObjectPtr> found = FindByKey(store, n);
      ASSERT_EQ(found.size(), 1u) << "object " << n << " of " << last;
      EXPECT_TRUE(Por::Util::UnitsEqual(*found[0], *WriterObject(n)));
    }
    // The next writer starts after whatever the killed one committed.
    next = last + 1;
    while (!FindByKey(store, next).empty()) ++next;
  }
}

// A full disk fails the write, wherever in the transaction it strikes, and loses nothing that was
// committed; once there is room again the same create succeeds.
TEST(V1StoreFaults, AFullDiskFailsTheWriteAndLosesNothingCommitted) {
  velrun_test::FaultyVfs vfs;
  auto dir = std::make_shared<TempDir>();
  V1Store store(dir, "");
  for (uint32_t n = 1; n <= 3; ++n) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store);
    ASSERT_FALSE(CreateSync(*transaction, *WriterObject(n)));
    ASSERT_FALSE(CommitSync(*transaction));
  }
  // An object of 50 values, written with less and less room until it fits.
  UnitPtr large = KeyedObject(100);
  for (int i = 0; i < 50; ++i) Set(*large, Por::NameRef("p" + std::to_string(i)), Str(std::u16string(40, u'x')));
  bool written = false;
  int failures = 0;
  for (int64_t budget = 0; !written && budget < 400000; budget += 2048) {
    SCOPED_TRACE(budget);
    vfs.FailWrites(velrun_test::FaultyVfs::kAny, budget);
    Common::Error error;
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store, &error);
    if (transaction != nullptr) {
      error = CreateSync(*transaction, *large);
      if (!error) error = CommitSync(*transaction);
      transaction.reset();
    }
    vfs.Heal();
    written = !error;
    if (!written) {
      ++failures;
      EXPECT_TRUE(FindByKey(store, 100).empty());
    }
    for (uint32_t n = 1; n <= 3; ++n) {
      std::vector<Dml::ObjectPtr> found = FindByKey(store, n);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_TRUE(Por::Util::UnitsEqual(*found[0], *WriterObject(n)));
    }
  }
  EXPECT_TRUE(written);
  EXPECT_GT(failures, 0);
  std::vector<Dml::ObjectPtr> found = FindByKey(store, 100);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*found[0], *large));
  store.Close();
  EXPECT_EQ(RawFile(dir->at("store.db3")).Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Everything a store does on a file, each failure allowed; run on damaged files it must end cleanly.
void Exercise(const std::shared_ptr<TempDir>& dir) {
  std::unique_ptr<V1Store> store;
  try {
    store = std::make_unique<V1Store>(dir, "filteredv1://");
  } catch (const Common::Error&) {
    return;  // the file does not open: a clear error is all that is asked
  }
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*store);
  if (transaction == nullptr) return;
  Common::Error error;
  ReadSync(*transaction, Request(Comp({{"n", Nil()}})), false, &error);
  ReadSync(*transaction, Request(Comp({{"Name", Nil()}}), CounterOptions()), true, &error);
  ReadSync(*transaction, Request(Comp({{"Size", With(QW(0), "Greater", QW(2000))}})), false, &error);
  CollectingConsumer consumer;
  for (uint32_t n = 1; n <= 6; ++n) {
    UnitPtr key = KeyOf(n);
    RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*key, consumer, h); });
  }
  CreateSync(*transaction, *WriterObject(7));
  UnitPtr key1 = KeyOf(1);
  UpdateSync(*transaction, *key1, *Por::Util::CreatePackedDiff(*WriterObject(1), *WriterObject(11), F()));
  UnitPtr key2 = KeyOf(2);
  RunSync([&](Async::ActionHandler& h) { return transaction->DeleteObject(*key2, nullptr, h); });
  CommitSync(*transaction);
}

// A short mutation fuzz: a small valid file with bytes of the file, or of one image, changed at
// random. The test passes when nothing crashes (run under the sanitizers by CI).
TEST(V1StoreFaults, DamagedFilesFailCleanly) {
  auto origin = std::make_shared<TempDir>();
  {
    V1Store store(origin, "filteredv1://");
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store);
    for (uint32_t n = 1; n <= 5; ++n) ASSERT_FALSE(CreateSync(*transaction, *WriterObject(n)));
    ASSERT_FALSE(CommitSync(*transaction));
  }
  const std::string bytes = origin->read("store.db3");
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(origin->exists("store.db3-wal"));
  std::mt19937 random(7);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    auto dir = std::make_shared<TempDir>();
    if (round % 2 == 0) {
      std::string damaged = bytes;
      const int changes = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < changes; ++i) damaged[random() % damaged.size()] = static_cast<char>(random());
      dir->write("store.db3", damaged);
    } else {
      dir->write("store.db3", bytes);
      RawFile raw(dir->at("store.db3"));
      const uint32_t n = 1 + random() % 5;
      std::vector<std::string> image =
          raw.Rows("SELECT hex(ObjectImage) FROM BusinessObjectImage WHERE ObjectID = '" + IdText(n) + "'");
      ASSERT_EQ(image.size(), 1u);
      std::string hex = image[0];
      const size_t at = 2 * (random() % (hex.size() / 2));
      const char* digits = "0123456789ABCDEF";
      hex[at] = digits[random() % 16];
      hex[at + 1] = digits[random() % 16];
      if (random() % 4 == 0) hex.resize(at);  // cut short
      raw.Exec("UPDATE BusinessObjectImage SET ObjectImage = x'" + hex + "' WHERE ObjectID = '" + IdText(n) + "'");
    }
    Exercise(dir);
  }
}

}  // namespace
}  // namespace DmlTest
