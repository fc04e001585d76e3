// Background checkpointing of the write-ahead log: when checkpoints run, what the log says, the
// end of the thread, and the handle the checkpointer leaves behind.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "common/tick_count.h"
#include "common/watchdog.h"
#include "data/database_cache.h"
#include "data/sqlite/checkpointing.h"
#include "data_fixtures.h"

namespace data_test {
namespace {

using Data::Sqlite::CheckpointingConnection;

// Puts every new connection in WAL mode without waiting for the disk.
class WalMode : public Data::ConnectionDecorator {
 public:
  std::unique_ptr<Data::Connection> Decorate(std::unique_ptr<Data::Connection> connection) override {
    connection->ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    return connection;
  }
};

// The checkpoint call of the tests: records each call and answers the frames it is told to; the
// first call can be held until released.
struct FakeCheckpoints {
  struct Call {
    std::string name;
    int mode;
  };

  static FakeCheckpoints& Get() {
    static FakeCheckpoints instance;
    return instance;
  }
  static int Checkpoint(sqlite3*, const char* name, int mode, int* log, int* checkpointed) {
    FakeCheckpoints& self = Get();
    std::unique_lock<std::mutex> hold(self.mutex);
    self.calls.push_back({name, mode});
    self.entered.notify_all();
    self.released.wait(hold, [&] { return !self.hold_first || self.calls.size() > 1 || self.open; });
    *log = self.log_frames;
    *checkpointed = self.checkpointed_frames;
    return SQLITE_OK;
  }
  void Reset(int log, int checkpointed) {
    std::lock_guard<std::mutex> hold(mutex);
    calls.clear();
    log_frames = log;
    checkpointed_frames = checkpointed;
    hold_first = false;
    open = false;
  }
  void WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> hold(mutex);
    entered.wait(hold, [&] { return calls.size() >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }

  std::mutex mutex;
  std::condition_variable entered;
  std::condition_variable released;
  std::vector<Call> calls;
  int log_frames = 0;
  int checkpointed_frames = 0;
  bool hold_first = false;
  bool open = false;
};

class CheckpointingTest : public DatabaseTest {
 protected:
  std::unique_ptr<Data::Database> MakeCheckpointing(Data::Sqlite::CheckpointCall call,
                                                    std::function<bool()> long_write = nullptr,
                                                    int64_t held_limit_bytes = -1) {
    Data::Sqlite::CheckpointSettings settings;
    settings.log_name = [this] { return Common::FromUtf8(Path("wal-checkpoint.log")); };
    settings.checkpoint = call;
    settings.long_write = std::move(long_write);
    settings.held_limit_bytes = held_limit_bytes;
    auto configured = std::make_unique<Data::DecoratingDatabase>(MakeDatabase(), wal_);
    return std::make_unique<Data::Sqlite::CheckpointingDatabase>(std::move(configured), std::move(settings));
  }
  static void Hook(Data::Connection& connection, int pages) {
    EXPECT_EQ(CheckpointingConnection::OnWalCommit(&connection, connection.NativeHandle(), "main", pages), 0);
  }
  // The size of the -wal file, 0 when there is none.
  int64_t LogSize() const {
    struct stat log;
    return ::stat(Path("test.db").append("-wal").c_str(), &log) == 0 ? static_cast<int64_t>(log.st_size) : 0;
  }
  // A file of `rows` rows in WAL mode with pages of `page_size` bytes, made before the checkpointer
  // opens it.
  void MakeFile(int page_size, int rows) {
    sqlite3* setup = nullptr;
    ASSERT_EQ(sqlite3_open(Path("test.db").c_str(), &setup), SQLITE_OK);
    const std::string sql = "PRAGMA page_size=" + std::to_string(page_size) +
                            "; PRAGMA journal_mode=WAL; CREATE TABLE t(k INTEGER PRIMARY KEY, v);"
                            "INSERT INTO t(v) SELECT 0 FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                            "SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(rows) + ") SELECT i FROM n);";
    ASSERT_EQ(sqlite3_exec(setup, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(setup);
  }
  std::vector<std::string> LogLines() {
    std::ifstream in(Path("wal-checkpoint.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  WalMode wal_;
};

const std::regex kLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d{4}|Z) name\(main\) status \((-?\d+)\) method \((\d)\) )"
    R"(duration\(\d+\) size \((-?\d+)\) checkpointed \((-?\d+)\))");

TEST_F(CheckpointingTest, ALogOfAThousandPagesIsCheckpointedOnce) {
  FakeCheckpoints::Get().Reset(1000, 1000);
  auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint);
  {
    auto connection = database->Open();
    Hook(*connection, 999);
  }
  EXPECT_TRUE(FakeCheckpoints::Get().Calls().empty());
  EXPECT_TRUE(LogLines().empty());
  {
    auto connection = database->Open();
    Hook(*connection, 1000);
    Hook(*connection, 1500);
  }
  // Hooks before the thread wakes collapse into one checkpoint per name; at worst two here.
  const auto calls = FakeCheckpoints::Get().Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_LE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "main");
  EXPECT_EQ(calls[0].mode, SQLITE_CHECKPOINT_PASSIVE);
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), calls.size());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, kLine)) << lines[0];
  EXPECT_EQ(match[2], "0");
  EXPECT_EQ(match[3], "0");
  EXPECT_EQ(match[4], "1000");
  EXPECT_EQ(match[5], "1000");
}

TEST_F(CheckpointingTest, EachThousandPagesAddedSinceTheLastCheckpointAskForOne) {
  FakeCheckpoints& fake = FakeCheckpoints::Get();
  fake.Reset(1000, 1000);
  auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint);
  {
    auto connection = database->Open();
    Hook(*connection, 1000);
    fake.WaitForCalls(1);
    Hook(*connection, 1999);
    Hook(*connection, 2000);
    fake.WaitForCalls(2);
    // A restarted log counts from its start again.
    Hook(*connection, 10);
    Hook(*connection, 1009);
    Hook(*connection, 1010);
    fake.WaitForCalls(3);
  }
  EXPECT_EQ(fake.Calls().size(), 3u);
}

TEST_F(CheckpointingTest, ACommitLeavingAVeryLongLogWaitsForTheNextPass) {
  FakeCheckpoints& fake = FakeCheckpoints::Get();
  fake.Reset(0, 0);
  auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint);
  auto connection = database->Open();
  Hook(*connection, CheckpointingConnection::kFramesForWriterWait);
  fake.WaitForCalls(1);
  // Not 1000 pages more, but past the bound: the hook returns after a second pass.
  Hook(*connection, CheckpointingConnection::kFramesForWriterWait + 1);
  EXPECT_EQ(fake.Calls().size(), 2u);
  connection.reset();
  EXPECT_EQ(fake.Calls().size(), 2u);
}

// The pass a commit waits for is held (a long copy of the log): once the start the commit runs in
// is cancelled, the commit returns long before the 10-second bound; the pass goes on and ends.
TEST_F(CheckpointingTest, ACommitWaitingForAPassEndsAtItsStartsCancel) {
  TestSupport::Watchdog watchdog;
  FakeCheckpoints& fake = FakeCheckpoints::Get();
  fake.Reset(0, 0);
  fake.hold_first = true;
  auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint);
  auto connection = database->Open();
  EXPECT_TRUE(EndsAtItsStartsCancel(
      [&] { Hook(*connection, CheckpointingConnection::kFramesForWriterWait + 1); }, [&] { fake.WaitForCalls(1); }));
  EXPECT_EQ(fake.Calls().size(), 1u);  // the pass still holds its copy
  {
    std::lock_guard<std::mutex> hold(fake.mutex);
    fake.open = true;
  }
  fake.released.notify_all();
  connection.reset();  // waits for the thread, whose pass completes
  EXPECT_GE(fake.Calls().size(), 1u);
  EXPECT_EQ(fake.Calls().front().mode, SQLITE_CHECKPOINT_PASSIVE);
}

TEST_F(CheckpointingTest, ALogOfMoreThanTenThousandFramesIsRestarted) {
  struct Case {
    int log;
    int checkpointed;
    std::vector<int> modes;
  };
  for (const Case& c : {Case{20000, 5000, {SQLITE_CHECKPOINT_PASSIVE, SQLITE_CHECKPOINT_RESTART}},
                        Case{20000, 20000, {SQLITE_CHECKPOINT_PASSIVE, SQLITE_CHECKPOINT_RESTART}},
                        Case{10000, 0, {SQLITE_CHECKPOINT_PASSIVE}}, Case{-1, -1, {SQLITE_CHECKPOINT_PASSIVE}}}) {
    SCOPED_TRACE(c.log);
    SCOPED_TRACE(c.checkpointed);
    FakeCheckpoints::Get().Reset(c.log, c.checkpointed);
    auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint);
    {
      auto connection = database->Open();
      Hook(*connection, 5000);
    }
    std::vector<int> modes;
    for (const auto& call : FakeCheckpoints::Get().Calls()) modes.push_back(call.mode);
    EXPECT_EQ(modes, c.modes);
    EXPECT_EQ(LogLines().size(), c.modes.size());
  }
}

TEST_F(CheckpointingTest, ALongWriteLeavesTheLogToGrowToItsBound) {
  FakeCheckpoints& fake = FakeCheckpoints::Get();
  fake.Reset(0, 0);
  bool long_write = true;
  auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint, [&long_write] { return long_write; });
  auto connection = database->Open();
  Hook(*connection, 5000);
  Hook(*connection, CheckpointingConnection::kLongWriteFrames);
  EXPECT_TRUE(fake.Calls().empty());
  // Past the bound its commit asks as any other would, and waits for the pass.
  Hook(*connection, CheckpointingConnection::kLongWriteFrames + 1);
  EXPECT_EQ(fake.Calls().size(), 1u);
  // The log restarted; the first commit after the long write checkpoints what it left.
  Hook(*connection, 4000);
  EXPECT_EQ(fake.Calls().size(), 1u);
  long_write = false;
  Hook(*connection, 5000);
  fake.WaitForCalls(2);
  connection.reset();
  EXPECT_EQ(fake.Calls().size(), 2u);
}

TEST_F(CheckpointingTest, NamesPendingAtDestructionAreCheckpointed) {
  FakeCheckpoints& fake = FakeCheckpoints::Get();
  fake.Reset(1000, 1000);
  fake.hold_first = true;
  auto database = MakeCheckpointing(&FakeCheckpoints::Checkpoint);
  auto connection = database->Open();
  Hook(*connection, 1000);
  {
    std::unique_lock<std::mutex> hold(fake.mutex);
    fake.entered.wait(hold, [&] { return !fake.calls.empty(); });
  }
  // The thread is inside the first checkpoint: a second commit queues the name again, and the
  // connection goes before the thread is let on.
  Hook(*connection, 2000);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> hold(fake.mutex);
    fake.open = true;
    fake.released.notify_all();
  });
  connection.reset();
  release.join();
  EXPECT_EQ(fake.Calls().size(), 2u);
}

TEST_F(CheckpointingTest, RealCommitsAreCheckpointedOffTheCommittingThread) {
  auto database = MakeCheckpointing(nullptr);
  {
    auto connection = database->Open();
    Exec(*connection, "CREATE TABLE t(k INTEGER PRIMARY KEY, v)");
    auto insert = connection->CreateCommand("INSERT INTO t(v) VALUES(randomblob(200))");
    // Many small commits grow the log past the threshold while the thread checkpoints it.
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(Begin(*connection).IsEmpty());
      ASSERT_TRUE(RunCommand(*insert).IsEmpty());
      ASSERT_TRUE(Commit(*connection).IsEmpty());
    }
    EXPECT_EQ(Count(*connection, "t"), 3000);
  }
  // A passive checkpoint that meets the writer changing the log's header gives up with SQLITE_BUSY
  // (the next pass tries again): the first pass that ran found the log past its threshold.
  const auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  std::smatch match;
  bool checkpointed = false;
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
    if (match[2] != "0") continue;
    checkpointed = true;
    EXPECT_GE(std::stoi(match[4]), CheckpointingConnection::kPagesForCheckpoint) << line;
    break;
  }
  EXPECT_TRUE(checkpointed) << lines[0];
}

TEST_F(CheckpointingTest, BackToBackCommitsKeepTheLogBounded) {
  auto database = MakeCheckpointing(nullptr);
  constexpr int kCommits = 20000;
  {
    auto connection = database->Open();
    Exec(*connection, "CREATE TABLE t(k INTEGER PRIMARY KEY, v)");
    Exec(*connection, "CREATE INDEX tv ON t(v)");
    Exec(*connection, "INSERT INTO t(v) SELECT randomblob(100) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i + 1 FROM n WHERE i < 5000) SELECT i FROM n)");
    // Each commit changes a row somewhere in the table: a few pages of the table and its index.
    auto update = connection->CreateCommand("UPDATE t SET v = randomblob(100) WHERE k = abs(random()) % 5000 + 1");
    int64_t largest = 0;
    for (int i = 0; i < kCommits; ++i) {
      ASSERT_TRUE(Begin(*connection).IsEmpty());
      ASSERT_TRUE(RunCommand(*update).IsEmpty());
      ASSERT_TRUE(Commit(*connection).IsEmpty());
      if (i % 50 == 0) largest = std::max(largest, LogSize());
    }
    EXPECT_LT(largest, 64 << 20);
    EXPECT_LT(LogSize(), 64 << 20);
  }
  // Checkpoints come once per many commits, not after each.
  const size_t checkpoints = LogLines().size();
  EXPECT_GT(checkpoints, 0u);
  EXPECT_LT(checkpoints, static_cast<size_t>(kCommits / 20));
}

// An outside reader keeps one snapshot over a stretch of commits (as another process's open read
// transaction does): no commit fails or waits on it, the log grows meanwhile, and once the reader
// ends the log restarts and is cut back to its size limit. Small pages keep the file small;
// VELRUN_CHECKPOINT_SOAK=1 runs 100,000 commits with the reader over the first 20,000 and prints
// the longest commit.
TEST_F(CheckpointingTest, AReaderHoldingItsSnapshotNeverHoldsTheWriter) {
  const bool soak = std::getenv("VELRUN_CHECKPOINT_SOAK") != nullptr;
  const int commits = soak ? 100000 : 22000;
  const int held = soak ? 20000 : 16000;
  const int page_size = soak ? 4096 : 512;
  {
    sqlite3* setup = nullptr;
    ASSERT_EQ(sqlite3_open(Path("test.db").c_str(), &setup), SQLITE_OK);
    const std::string sql = "PRAGMA page_size=" + std::to_string(page_size) +
                            "; PRAGMA journal_mode=WAL; CREATE TABLE t(k INTEGER PRIMARY KEY, v);"
                            "INSERT INTO t(v) SELECT 0 FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                            "SELECT i + 1 FROM n WHERE i < 2000) SELECT i FROM n);";
    ASSERT_EQ(sqlite3_exec(setup, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(setup);
  }
  auto database = MakeCheckpointing(nullptr);
  auto connection = database->Open();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(Path("test.db").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);

  auto update = connection->CreateCommand("UPDATE t SET v = v + 1 WHERE k = abs(random()) % 2000 + 1");
  int64_t largest_held = 0;
  int64_t largest_after = 0;
  double longest_ms = 0;
  int back_under = -1;
  // What the log keeps at most without a reader: the frames at which commits wait for a pass (and
  // one more checkpoint's worth), or the size a restarted log is cut back to.
  const int64_t bound =
      std::max<int64_t>(CheckpointingConnection::kLogSizeLimit,
                        int64_t{CheckpointingConnection::kFramesForWriterWait + CheckpointingConnection::kPagesForCheckpoint} *
                            (page_size + 24));
  for (int i = 0; i < commits; ++i) {
    if (i == held) {
      ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Begin(*connection).IsEmpty()) << i;
    ASSERT_TRUE(RunCommand(*update).IsEmpty()) << i;
    ASSERT_TRUE(Commit(*connection).IsEmpty()) << i;
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (i % 20 != 0) continue;
    const int64_t size = LogSize();
    if (i < held) {
      largest_held = std::max(largest_held, size);
    } else {
      if (back_under < 0 && size <= bound) back_under = i - held;
      if (back_under >= 0 && i - held > back_under) largest_after = std::max(largest_after, size);
    }
  }
  sqlite3_close(reader);
  std::printf("longest commit %.1f ms; largest -wal %lld bytes while read, back under %lld bytes %d commits after, "
              "%lld at most from then\n",
              longest_ms, static_cast<long long>(largest_held), static_cast<long long>(bound), back_under,
              static_cast<long long>(largest_after));
  // The log outgrew the restart bound while the reader held it.
  EXPECT_GT(largest_held, int64_t{CheckpointingConnection::kFramesForWriterWait} * page_size);
  // A pass after the reader ended restarted it; the writer reusing it cut it back, for good. A
  // restart's line, and any pass before the next commit, still gives the frames the log held: when
  // the restart comes as the commits run out, commit on until a pass sees the log reused.
  bool restarted = false;
  int last_frames = -1;
  std::vector<std::string> lines;
  for (int extra = 0;; ++extra) {
    if (extra % 50 == 0) {
      lines = LogLines();
      for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) continue;
        if (match[2] == "0" && match[3] == "2") restarted = true;
        last_frames = std::stoi(match[4]);
      }
      if (restarted && last_frames < CheckpointingConnection::kFramesForWriterWait) break;
      if (extra >= 4 * CheckpointingConnection::kPagesForCheckpoint) break;
    }
    ASSERT_TRUE(Begin(*connection).IsEmpty());
    ASSERT_TRUE(RunCommand(*update).IsEmpty());
    ASSERT_TRUE(Commit(*connection).IsEmpty());
  }
  std::string tail;
  for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
  EXPECT_TRUE(restarted) << tail;
  EXPECT_LT(last_frames, CheckpointingConnection::kFramesForWriterWait + CheckpointingConnection::kPagesForCheckpoint)
      << tail;
  ASSERT_GE(back_under, 0);
  EXPECT_LT(back_under, 4000);
  EXPECT_LE(largest_after, bound);
}

// Readers of another connection beside back-to-back commits of a few rows: first one polling 50 ms
// snapshots back to back (a monitoring tool), then one whose snapshots and gaps are drawn from 0 to
// 200 ms. The restart waits a short time for them, so the log keeps coming back under its bound:
// no commit fails, none waits long, and the largest log sampled stays under the bound; the run
// prints the longest commit, the largest logs and the restarts. VELRUN_CHECKPOINT_SOAK=1: 60,000
// commits.
TEST_F(CheckpointingTest, PollingReadersLeaveTheLogBounded) {
  const bool soak = std::getenv("VELRUN_CHECKPOINT_SOAK") != nullptr;
  const int commits = soak ? 60000 : 8000;
  const int page_size = 4096;
  MakeFile(page_size, 20000);
  auto database = MakeCheckpointing(nullptr);
  auto connection = database->Open();
  std::atomic<int> phase{0};  // 0: polling 50 ms snapshots back to back; 1: drawn rhythms; 2: stop
  std::atomic<int> reads{0};
  std::thread reader([&] {
    sqlite3* handle = nullptr;
    if (sqlite3_open(Path("test.db").c_str(), &handle) != SQLITE_OK) return;
    sqlite3_busy_timeout(handle, 60000);
    std::mt19937 random(7);
    while (phase != 2) {
      const bool drawn = phase == 1;
      const int snapshot = drawn ? static_cast<int>(random() % 201) : 50;
      const int gap = drawn ? static_cast<int>(random() % 201) : 0;
      if (sqlite3_exec(handle, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr) == SQLITE_OK) ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(snapshot));
      sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    }
    sqlite3_close(handle);
  });
  // Each commit changes a few rows on pages all over the table, as a store's commit changes its
  // table and index pages.
  auto update = connection->CreateCommand(
      "UPDATE t SET v = v + 1 WHERE k IN (SELECT abs(random()) % 20000 + 1 FROM (VALUES (1), (2), (3), (4)))");
  const int64_t bound =
      std::max<int64_t>(CheckpointingConnection::kLogSizeLimit,
                        int64_t{CheckpointingConnection::kFramesForWriterWait + CheckpointingConnection::kPagesForCheckpoint} *
                            (page_size + 24));
  int64_t largest[2] = {0, 0};
  double longest_ms = 0;
  for (int i = 0; i < commits; ++i) {
    if (i == commits / 2) phase = 1;
    const auto start = std::chrono::steady_clock::now();
    const Common::Error begun = Begin(*connection);
    ASSERT_TRUE(begun.IsEmpty()) << i << ": " << Common::ToUtf8(Common::Error::ToText(begun));
    ASSERT_TRUE(RunCommand(*update).IsEmpty()) << i;
    const Common::Error committed = Commit(*connection);
    ASSERT_TRUE(committed.IsEmpty()) << i << ": " << Common::ToUtf8(Common::Error::ToText(committed));
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (i % 20 == 0) largest[phase.load()] = std::max(largest[phase.load()], LogSize());
  }
  phase = 2;
  reader.join();
  connection.reset();  // the log's last lines are written
  int restarts = 0;
  int blocked = 0;
  for (const std::string& line : LogLines()) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine) || match[3] != "2") continue;
    (match[2] == "0" ? restarts : blocked) += 1;
  }
  std::printf("%d commits beside %d reads: longest commit %.1f ms; largest -wal %lld bytes polled, %lld drawn "
              "(bound %lld); %d restarts, %d given up\n",
              commits, reads.load(), longest_ms, static_cast<long long>(largest[0]), static_cast<long long>(largest[1]),
              static_cast<long long>(bound), restarts, blocked);
  EXPECT_GT(reads.load(), 10);
  EXPECT_LE(largest[0], bound);
  EXPECT_LE(largest[1], bound);
}

// A restart finding a reader in the log waits for it through the connection's busy handler, up to
// the restart wait: a read that ends meanwhile no longer keeps the log from restarting (before, the
// restart gave up at once, and a polling reader kept a log from ever restarting).
TEST_F(CheckpointingTest, ARestartWaitsForAReadEndingSoon) {
  TestSupport::Watchdog watchdog;
  MakeFile(4096, 2000);
  static std::atomic<sqlite3*> reader{nullptr};
  static std::atomic<bool> read_ended{false};
  static std::thread ender;
  // The restart ends the read 50 ms after it began, and then waits for it.
  struct Checkpoints {
    static int Call(sqlite3* handle, const char* name, int mode, int* log, int* checkpointed) {
      if (mode == SQLITE_CHECKPOINT_RESTART && reader.load() != nullptr && !ender.joinable()) {
        ender = std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          sqlite3_exec(reader.load(), "COMMIT", nullptr, nullptr, nullptr);
          read_ended = true;
        });
      }
      return sqlite3_wal_checkpoint_v2(handle, name, mode, log, checkpointed);
    }
  };
  Data::Sqlite::CheckpointSettings settings;
  settings.log_name = [this] { return Common::FromUtf8(Path("wal-checkpoint.log")); };
  settings.checkpoint = &Checkpoints::Call;
  settings.restart_wait_ms = 5000;
  auto configured = std::make_unique<Data::DecoratingDatabase>(MakeDatabase(), wal_);
  Data::Sqlite::CheckpointingDatabase database(std::move(configured), std::move(settings));
  auto connection = database.Open();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(Path("test.db").c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
  reader = handle;
  read_ended = false;
  // One commit of more frames than a restart bound; it waits for the pass that restarts the log.
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  Exec(*connection, "INSERT INTO t(v) SELECT randomblob(3000) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                    "SELECT i + 1 FROM n WHERE i < 13000) SELECT i FROM n)");
  ASSERT_TRUE(Commit(*connection).IsEmpty());
  connection.reset();
  if (ender.joinable()) ender.join();
  reader = nullptr;
  sqlite3_close(handle);
  EXPECT_TRUE(read_ended);
  std::vector<std::string> restarts;
  for (const std::string& line : LogLines()) {
    std::smatch match;
    if (std::regex_match(line, match, kLine) && match[3] == "2") restarts.push_back(match[2]);
  }
  ASSERT_FALSE(restarts.empty());
  EXPECT_EQ(restarts.front(), "0");  // the first restart waited for the read and succeeded
}

// A reader keeping its snapshot keeps the log from restarting: it grows up to the hard bound, and
// past it a transaction's Begin waits as a lock wait does, then fails naming the bound, writing
// nothing; a cancel of its start ends the wait at once. Once the reader ends, writes go on and the
// log is restarted and cut back.
TEST_F(CheckpointingTest, AHeldSnapshotStopsWritesAtTheHardBound) {
  TestSupport::Watchdog watchdog;
  constexpr int kPageSize = 512;
  constexpr int64_t kLimit = 1 << 20;
  MakeFile(kPageSize, 2000);
  auto database = MakeCheckpointing(nullptr, nullptr, kLimit);
  auto connection = database->Open();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(Path("test.db").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
  auto update = connection->CreateCommand("UPDATE t SET v = v + 1 WHERE k = abs(random()) % 2000 + 1");
  auto commit_one = [&] {
    const Common::Error begun = Begin(*connection);
    if (begun) return begun;
    EXPECT_TRUE(RunCommand(*update).IsEmpty());
    return Commit(*connection);
  };
  int committed = 0;
  // The log's size is its frames and a header: commits begin freely up to the bound.
  while (LogSize() <= kLimit) {
    ASSERT_TRUE(commit_one().IsEmpty()) << committed;
    ASSERT_LT(++committed, 100000);
  }
  const int64_t stopped_at = LogSize();
  // A cancel of the start ends the wait.
  Common::Error cancelled;
  EXPECT_TRUE(EndsAtItsStartsCancel([&] { cancelled = Begin(*connection); }, [] {}));
  EXPECT_EQ(cancelled.GetCode(), 0xF90002u);
  // The busy timeout passes (on a clock that runs fast), and the Begin gives up naming the bound.
  static std::atomic<uint32_t> fast{0};
  const Common::TickSource real = Common::SetTickSource([] { return fast += 1000; });
  const Common::Error refused = Begin(*connection);
  Common::SetTickSource(real);
  EXPECT_EQ(refused.GetCode(), 0x01290012u) << Common::ToUtf8(Common::Error::ToText(refused));
  EXPECT_NE(Common::ToUtf8(refused.GetText()).find(std::to_string(kLimit)), std::string::npos);
  EXPECT_EQ(LogSize(), stopped_at);
  // The reader ends: the next pass restarts the log, and writes go on in the restarted log, many
  // more than the bound would hold.
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  for (int i = 0; i < 3 * committed; ++i) ASSERT_TRUE(commit_one().IsEmpty()) << i;
  EXPECT_LE(LogSize(), stopped_at + (64 << 10));
  bool restarted = false;
  for (const std::string& line : LogLines()) {
    std::smatch match;
    if (std::regex_match(line, match, kLine) && match[2] == "0" && match[3] == "2") restarted = true;
  }
  EXPECT_TRUE(restarted);
}

TEST_F(CheckpointingTest, AHandleOutlivingItsCheckpointerIsClean) {
  auto sqlite = MakeDatabase();
  Data::DecoratingDatabase configured(*sqlite, wal_);
  Data::DatabaseCache cache(configured);
  Data::Sqlite::CheckpointSettings settings;
  settings.checkpoint = &FakeCheckpoints::Checkpoint;
  FakeCheckpoints::Get().Reset(0, 0);
  Data::Sqlite::CheckpointingDatabase checkpointing(std::make_unique<Data::DelegatingDatabase>(static_cast<Data::Database&>(cache)),
                                                    std::move(settings));
  {
    auto connection = checkpointing.Open();
    Exec(*connection, "CREATE TABLE t(v)");
  }
  {
    auto closed = checkpointing.Open();
    closed->Close();
  }
  ASSERT_GE(cache.IdleCount(), 1u);
  // The pooled handles commit without the checkpointers that hooked them, with SQLite's own
  // checkpointing back in place.
  for (int round = 0; round < 2; ++round) {
    auto reused = cache.Open();
    ASSERT_TRUE(Begin(*reused).IsEmpty());
    for (int i = 0; i < 1100; ++i) Exec(*reused, "INSERT INTO t VALUES(randomblob(4000))");
    ASSERT_TRUE(Commit(*reused).IsEmpty());
  }
  EXPECT_TRUE(FakeCheckpoints::Get().Calls().empty());
}

}  // namespace
}  // namespace data_test
