// Write-ahead-log checkpointing in the background: every connection a CheckpointingDatabase opens
// is paired with a second connection to the same file and a thread that checkpoints the log
// through it whenever commits have added 1000 pages to the log since the last checkpoint, writing
// one line per checkpoint to a log file. A log grown past its bound is restarted, and cut back to
// the size limit when the next writer reuses it; a log a reader keeps from restarting past its hard
// bound holds new transactions at their Begin. Callers see an ordinary connection; commits pay
// only for the hook.
#ifndef VELRUN_DATA_SQLITE_CHECKPOINTING_H_
#define VELRUN_DATA_SQLITE_CHECKPOINTING_H_

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>

#include "common/sync.h"
#include "common/thread.h"
#include "data/delegating.h"

namespace Data {
namespace Sqlite {

// sqlite3_wal_checkpoint_v2's signature: handle, database name, mode, log size and checkpointed
// frames (both -1 when not reported); the result code.
using CheckpointCall = int (*)(sqlite3* handle, const char* name, int mode, int* log_frames,
                               int* checkpointed_frames);

struct CheckpointSettings {
  // The log file of a new connection, asked once per connection. No function, or an empty name:
  // no log. A log that cannot be opened loses its lines without error.
  std::function<Common::WString()> log_name;
  // Null: sqlite3_wal_checkpoint_v2.
  CheckpointCall checkpoint = nullptr;
  // Asked on the committing thread: true while that thread runs a long write of many commits,
  // whose log is then left to grow to kLongWriteFrames before a checkpoint is asked for. No
  // function: no long writes.
  std::function<bool()> long_write;
  // How long a restart of a long log waits for the readers still in it (and a writer) before the
  // next pass tries again, in milliseconds. Negative: VELRUN_WAL_RESTART_WAIT_MS, else
  // CheckpointingConnection::kDefaultRestartWaitMs.
  int64_t restart_wait_ms = -1;
  // The log's hard bound in bytes: while the log of a name is larger (a reader keeps a snapshot in
  // it), a transaction's Begin waits for a pass to restart it as a lock wait does (up to the busy
  // timeout, ending at a cancel of its start), then fails naming the bound. Negative:
  // VELRUN_WAL_HELD_LIMIT, else kDefaultHeldLimit; 0: no bound.
  int64_t held_limit_bytes = -1;
};

class CheckpointingDatabase final : public DelegatingDatabase {
 public:
  CheckpointingDatabase(std::unique_ptr<Data::Database> target, CheckpointSettings settings)
      : DelegatingDatabase(std::move(target)), settings_(std::move(settings)) {}

  // Opens the user connection, then the checkpoint connection, from the target. Failures propagate
  // with nothing left behind.
  std::unique_ptr<Connection> Open() override;

 private:
  const CheckpointSettings settings_;
};

// Forwards every operation to the user connection (scripts refused). Its hook replaces any WAL hook
// of the user handle, SQLite's automatic checkpointing included, until Close or destruction give
// the handle its automatic checkpointing back. Destruction waits for the thread, which first
// checkpoints every name still pending.
class CheckpointingConnection final : public DelegatingConnection {
 public:
  // Pages added to a log since its last checkpoint that ask for the next one.
  static constexpr int kPagesForCheckpoint = 1000;
  // A log of more frames than this is restarted after its passive checkpoint, so that the next
  // writer starts the log again from its start; a reader or writer in the way makes the restart
  // wait up to the restart wait (CheckpointSettings::restart_wait_ms), then give up, and the next
  // pass tries again.
  static constexpr int kFramesForRestart = 10000;
  // A commit that leaves more frames than this in the log waits, before it returns, for a pass of
  // the thread begun after it (bounded by kWriterWaitMs): a writer that commits back to back would
  // otherwise keep the thread from ever taking the write lock its restart needs. Not while a reader
  // holds the log: no pass can restart it then.
  static constexpr int kFramesForWriterWait = 12000;
  static constexpr int kWriterWaitMs = 10000;
  // The frames a long write leaves in the log before its commits ask for checkpoints as any other
  // commit does. Its commits dirty pages all over a large file, and the same pages again a few
  // commits later: a checkpoint after each would copy most pages of the file each time, and its
  // restarts would make the writer wait. Past it, and from the first commit outside the long
  // write, commits checkpoint as usual: the bound is the one at which any commit waits for the
  // thread, so a long write leaves the log no longer than other commits do.
  static constexpr int kLongWriteFrames = kFramesForWriterWait;
  // The bytes a restarted log keeps on disk (journal_size_limit).
  static constexpr int64_t kLogSizeLimit = 16 << 20;
  // The restart's wait for readers: a polling reader's reads end within it, and a writer waits no
  // longer than it for the write lock the restart holds.
  static constexpr int64_t kDefaultRestartWaitMs = 200;
  // The hard bound of a log that a held snapshot keeps from restarting.
  static constexpr int64_t kDefaultHeldLimit = int64_t{1} << 30;

  // Throws the thread's error when it cannot be started.
  CheckpointingConnection(std::unique_ptr<Connection> user, std::unique_ptr<Connection> checkpoint,
                          const CheckpointSettings& settings);
  ~CheckpointingConnection() override;

  void Close() override;
  // Waits first while a log is past its hard bound (CheckpointSettings::held_limit_bytes).
  std::shared_ptr<Async::Job> Begin(Async::ActionHandler& handler) override;

  // The WAL hook of the user handle, called on the committing thread with the attached database's
  // name and the pages now in its log: once 1000 pages were added since the name was last queued
  // (or since the log restarted), the name is queued for the thread; past kFramesForWriterWait
  // the commit waits for the thread's next pass, unless a reader holds the log; the wait also ends
  // when the start the commit runs in is cancelled (Async::IsStartCancelled), the commit being
  // stored already. A commit of a long write does neither while the log holds at most
  // kLongWriteFrames. Always 0: the hook never fails a commit.
  static int OnWalCommit(void* self, sqlite3* handle, const char* name, int pages);

 private:
  static int32_t Run(void* self);
  // Empty once no log is past its hard bound; the cancellation when the start the caller runs in is
  // cancelled; 0x01290012 after the busy timeout.
  Common::Error WaitForHeldLog();
  // `writer_waits`: a commit waits for this pass.
  void CheckpointAll(sqlite3* handle, const std::set<std::string>& names, bool writer_waits);
  // One checkpoint and its log line; fills the frames SQLite reports and returns its status.
  int Checkpoint(sqlite3* handle, const std::string& name, int mode, int& log_frames, int& checkpointed_frames);
  void RemoveHook();

  std::unique_ptr<Connection> checkpoint_;
  const CheckpointCall call_;
  const std::function<bool()> long_write_;
  const uint32_t restart_wait_ms_;
  const int64_t held_limit_bytes_;
  int64_t frame_bytes_ = 0;  // a frame of the log: the page size and its header
  Common::CriticalSection lock_;
  std::set<std::string> pending_;  // guarded by lock_
  std::map<std::string, int> queued_at_;  // guarded by lock_: the log's pages when each name was last queued
  // guarded by lock_: the frames in each name's log at its last commit, 0 once a restart succeeded.
  std::map<std::string, int> frames_;
  // guarded by lock_: the names whose log a reader holds (a restart a waiting writer made room for
  // failed, and no passive pass has copied it all since); their commits do not wait for passes.
  std::set<std::string> held_;
  // Passes asked for by waiting writers and passes done, each pass serving the asks made before it
  // took the pending names.
  std::mutex pass_lock_;
  std::condition_variable pass_done_;
  uint64_t passes_asked_ = 0;   // guarded by pass_lock_
  uint64_t passes_served_ = 0;  // guarded by pass_lock_
  Common::Event wake_{false, false};
  std::atomic<bool> stop_{false};
  Common::CriticalSection log_lock_;
  std::ofstream log_;  // guarded by log_lock_ once constructed
  sqlite3* hooked_ = nullptr;  // the user handle while it carries the hook
  std::unique_ptr<Common::Thread> thread_;
};

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_CHECKPOINTING_H_
