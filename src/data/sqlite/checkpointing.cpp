#include "data/sqlite/checkpointing.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/text.h"
#include "common/tick_count.h"
#include "common/wait_setting.h"
#include "data/errors.h"
#include "data/sqlite/facade.h"
#include "data/time_literal.h"
#include "system/date_time.h"

namespace Data {
namespace Sqlite {
namespace {
// SQLite's own threshold of automatic checkpoints, in pages.
constexpr int kDefaultAutoCheckpoint = 1000;
// How often a commit waiting for a pass looks at its request's cancel.
constexpr int kCancelLookMs = 50;
// The sleeps of a Begin waiting for a log past its hard bound, as a lock wait sleeps: short first,
// then the last one over and over.
constexpr uint32_t kHeldSleepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
constexpr uint32_t kFileTag = Common::FileTag("data/sqlite/checkpointing.cpp");

int64_t SettingOr(int64_t given, const char* name, int64_t fallback) {
  if (given >= 0) return given;
  return static_cast<int64_t>(Common::ReadCountSetting(name, static_cast<uint64_t>(fallback), UINT64_MAX >> 2));
}

int QueryPageSize(sqlite3* handle) {
  int size = 0;
  auto read = [](void* target, int columns, char** values, char**) {
    if (columns > 0 && values[0] != nullptr) *static_cast<int*>(target) = std::atoi(values[0]);
    return 0;
  };
  sqlite3_exec(handle, "PRAGMA page_size", read, &size, nullptr);
  return size > 0 ? size : 4096;
}
}  // namespace

std::unique_ptr<Connection> CheckpointingDatabase::Open() {
  std::unique_ptr<Connection> user = Target().Open();
  std::unique_ptr<Connection> checkpoint = Target().Open();
  return std::make_unique<CheckpointingConnection>(std::move(user), std::move(checkpoint), settings_);
}

CheckpointingConnection::CheckpointingConnection(std::unique_ptr<Connection> user,
                                                 std::unique_ptr<Connection> checkpoint,
                                                 const CheckpointSettings& settings)
    : DelegatingConnection(std::move(user)),
      checkpoint_(std::move(checkpoint)),
      call_(settings.checkpoint != nullptr ? settings.checkpoint : &sqlite3_wal_checkpoint_v2),
      long_write_(settings.long_write),
      restart_wait_ms_(static_cast<uint32_t>(std::min<int64_t>(
          SettingOr(settings.restart_wait_ms, "VELRUN_WAL_RESTART_WAIT_MS", kDefaultRestartWaitMs),
          SqliteFacade::kBusyTimeoutMs))),
      held_limit_bytes_(SettingOr(settings.held_limit_bytes, "VELRUN_WAL_HELD_LIMIT", kDefaultHeldLimit)) {
  const Common::WString name = settings.log_name ? settings.log_name() : Common::WString();
  // Created now, even when no checkpoint ever happens.
  if (!name.empty()) log_.open(Common::ToUtf8(name), std::ios::out | std::ios::trunc);
  thread_ = std::make_unique<Common::Thread>(&CheckpointingConnection::Run, this);
  hooked_ = Target().NativeHandle();
  if (hooked_ != nullptr) {
    sqlite3_wal_hook(hooked_, &CheckpointingConnection::OnWalCommit, this);
    // The writer that restarts the log cuts the file back to this size.
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(kLogSizeLimit);
    sqlite3_exec(hooked_, limit.c_str(), nullptr, nullptr, nullptr);
    frame_bytes_ = QueryPageSize(hooked_) + 24;
  }
}

CheckpointingConnection::~CheckpointingConnection() {
  // First of all: the handle may outlive this object (a pool keeps it), and its next commit must
  // not call into a freed object.
  RemoveHook();
  stop_.store(true, std::memory_order_release);
  wake_.Set();
  thread_->Wait();
  thread_.reset();
  Common::CriticalSection::ScopedLock hold(&log_lock_);
  log_.close();
}

void CheckpointingConnection::Close() {
  RemoveHook();
  DelegatingConnection::Close();
}

void CheckpointingConnection::RemoveHook() {
  if (hooked_ == nullptr) return;
  // Replaces this hook with SQLite's own automatic checkpointing, as the handle had it when opened.
  sqlite3_wal_autocheckpoint(hooked_, kDefaultAutoCheckpoint);
  hooked_ = nullptr;
}

int CheckpointingConnection::OnWalCommit(void* context, sqlite3*, const char* name, int pages) {
  auto* self = static_cast<CheckpointingConnection*>(context);
  if (pages <= kLongWriteFrames && self->long_write_ && self->long_write_()) return SQLITE_OK;
  bool queue = false;
  bool held = false;
  {
    Common::CriticalSection::ScopedLock hold(&self->lock_);
    self->frames_[name] = pages;
    int& queued_at = self->queued_at_[name];
    // Fewer pages than before: the log was restarted.
    if (pages < queued_at) queued_at = 0;
    if (pages - queued_at >= kPagesForCheckpoint) {
      queued_at = pages;
      self->pending_.insert(name);
      queue = true;
    }
    held = self->held_.count(name) != 0;
  }
  // While a reader holds the log no pass can restart it: waiting would only slow the writer.
  if (pages > kFramesForWriterWait && !held) {
    {
      Common::CriticalSection::ScopedLock hold(&self->lock_);
      self->pending_.insert(name);
    }
    std::unique_lock<std::mutex> hold(self->pass_lock_);
    const uint64_t ask = ++self->passes_asked_;
    self->wake_.Set();
    // No lock of the file is held here: the thread's restart can take the write lock. The commit is
    // stored already, so a cancel of the request that committed ends only this wait; the pass goes on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriterWaitMs);
    while (self->passes_served_ < ask) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      self->pass_done_.wait_for(hold, std::min<std::chrono::steady_clock::duration>(
                                          deadline - now, std::chrono::milliseconds(kCancelLookMs)));
      if (self->passes_served_ >= ask) break;
      hold.unlock();
      const bool cancelled = Async::IsStartCancelled();
      hold.lock();
      if (cancelled) break;
    }
    return SQLITE_OK;
  }
  if (queue) self->wake_.Set();
  return SQLITE_OK;
}

int32_t CheckpointingConnection::Run(void* context) {
  auto* self = static_cast<CheckpointingConnection*>(context);
  sqlite3* handle = self->checkpoint_->NativeHandle();
  for (;;) {
    self->wake_.Wait();
    // Read before taking the names: the flag is set after the last commit, so a stopping pass
    // takes every name still pending.
    const bool stopping = self->stop_.load(std::memory_order_acquire);
    uint64_t serving;
    bool writer_waits;
    {
      std::lock_guard<std::mutex> hold(self->pass_lock_);
      serving = self->passes_asked_;
      writer_waits = serving > self->passes_served_;
    }
    std::set<std::string> names;
    {
      Common::CriticalSection::ScopedLock hold(&self->lock_);
      names.swap(self->pending_);
    }
    if (handle != nullptr) self->CheckpointAll(handle, names, writer_waits);
    {
      std::lock_guard<std::mutex> hold(self->pass_lock_);
      self->passes_served_ = serving;
    }
    self->pass_done_.notify_all();
    if (stopping) return 0;
  }
}

void CheckpointingConnection::CheckpointAll(sqlite3* handle, const std::set<std::string>& names, bool writer_waits) {
  for (const std::string& name : names) {
    int log_frames = -1;
    int checkpointed = -1;
    Checkpoint(handle, name, SQLITE_CHECKPOINT_PASSIVE, log_frames, checkpointed);
    const bool copied_all = log_frames >= 0 && checkpointed == log_frames;
    int restart = SQLITE_OK;
    // A long log, however much of it was just checkpointed: while commits keep coming, a passive
    // checkpoint never finds the log wholly copied when the next writer starts, and the log only
    // grows. The restart waits a short time (restart_wait_ms_) for the readers still in the log
    // and for a writer, through the facade's own handler (cancel-aware, kept for the connection):
    // a polling reader's reads end within it, readers that begin meanwhile find the log copied and
    // read the file alone, and no writer waits longer than it for the write lock the restart
    // holds. A reader keeping its snapshot longer makes it give up; the next pass tries again.
    // A log past its hard bound, however short, holds every writer until a restart.
    const bool restarts = log_frames > kFramesForRestart ||
                          (held_limit_bytes_ > 0 && int64_t{log_frames} * frame_bytes_ > held_limit_bytes_);
    if (restarts) {
      ScopedLockWaitLimit limit(restart_wait_ms_);
      restart = Checkpoint(handle, name, SQLITE_CHECKPOINT_RESTART, log_frames, checkpointed);
    }
    // A restart that failed while the writer waited for it, over frames a passive pass could not
    // copy: a reader holds the log, and writers stop waiting until a pass copies it all.
    Common::CriticalSection::ScopedLock hold(&lock_);
    if (restarts && restart == SQLITE_OK) frames_[name] = 0;
    if (copied_all || restart == SQLITE_OK)
      held_.erase(name);
    else if (writer_waits && (restart & 0xFF) == SQLITE_BUSY)
      held_.insert(name);
  }
}

std::shared_ptr<Async::Job> CheckpointingConnection::Begin(Async::ActionHandler& handler) {
  if (Common::Error held = WaitForHeldLog()) return Async::CompleteWithResult(std::move(held), handler);
  return DelegatingConnection::Begin(handler);
}

Common::Error CheckpointingConnection::WaitForHeldLog() {
  if (held_limit_bytes_ <= 0 || frame_bytes_ <= 0) return {};
  const uint32_t start = Common::GetTickCount();
  for (size_t tries = 0;; ++tries) {
    std::string over;
    int64_t bytes = 0;
    {
      Common::CriticalSection::ScopedLock hold(&lock_);
      for (const auto& [name, frames] : frames_) {
        if (frames * frame_bytes_ <= held_limit_bytes_) continue;
        over = name;
        bytes = frames * frame_bytes_;
        // Each pass tries the restart again.
        pending_.insert(name);
        break;
      }
    }
    if (over.empty()) return {};
    wake_.Set();
    if (Async::IsStartCancelled()) return Async::MakeCancelledError(VELRUN_TAG(1));
    const uint32_t waited = Common::GetTickCount() - start;
    if (waited >= static_cast<uint32_t>(SqliteFacade::kBusyTimeoutMs)) {
      const char* file = hooked_ != nullptr ? sqlite3_db_filename(hooked_, over.c_str()) : nullptr;
      return Errors::LogHeld(VELRUN_TAG(2), Common::FromUtf8(file != nullptr ? file : over.c_str()), bytes,
                             held_limit_bytes_);
    }
    constexpr size_t kSleeps = sizeof(kHeldSleepsMs) / sizeof(kHeldSleepsMs[0]);
    sqlite3_sleep(static_cast<int>(kHeldSleepsMs[std::min(tries, kSleeps - 1)]));
  }
}

int CheckpointingConnection::Checkpoint(sqlite3* handle, const std::string& name, int mode, int& log_frames,
                                        int& checkpointed_frames) {
  const Common::DateTime start = Common::DateTime::NowLocal();
  // A failure (a busy file, say) is no error of the connection: the log line keeps its status and
  // the next commit asks again.
  const int status = call_(handle, name.c_str(), mode, &log_frames, &checkpointed_frames);
  const Common::DateTime end = Common::DateTime::NowLocal();
  Common::CriticalSection::ScopedLock hold(&log_lock_);
  if (!log_.is_open()) return status;
  log_ << FormatTimeLiteral(end, end.ToUtc()) << " name(" << name << ") status (" << status << ") method (" << mode
       << ") duration(" << Common::DateTime::MillisecondsBetween(end, start) << ") size (" << log_frames
       << ") checkpointed (" << checkpointed_frames << ")" << std::endl;
  return status;
}

}  // namespace Sqlite
}  // namespace Data
