// The waits of an opening: the reads a connect, a hand-over, a negotiation, a logon or a TLS
// handshake makes before a link carries calls. Together they are bounded by VELRUN_OPEN_WAIT_MS,
// and a caller on another thread (Ctrl-C) can end all of them at once.
//
// The bound belongs to the thread: while an OpeningScope lives, every socket and pipe wait the
// thread makes (io_wait.h, the pipe ends) ends when the open wait, counted from the outermost
// scope's start, is over, and at once once the thread's
// OpenCancel fires. The outcome is noted on the thread, so the top of the opening can say which
// step waited too long (`AddOpeningFailure`).
#ifndef VELRUN_NETWORK_OPENING_H_
#define VELRUN_NETWORK_OPENING_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/error.h"

namespace Network {

constexpr char kOpenWaitSetting[] = "VELRUN_OPEN_WAIT_MS";
constexpr uint32_t kDefaultOpenWaitMs = 30000;

// The wait of an opening as a whole, in milliseconds (the setting, default 30000).
uint32_t OpenWaitMilliseconds();

// Ends the openings of the threads it is installed on, for good. Cancel comes from any thread.
class OpenCancel {
 public:
  OpenCancel();
  ~OpenCancel();
  OpenCancel(const OpenCancel&) = delete;
  OpenCancel& operator=(const OpenCancel&) = delete;

  // Makes the descriptor readable and runs the callbacks (once).
  void Cancel();
  bool IsCancelled() const;
  // Readable once cancelled; -1 when no descriptor could be made (then only the flag tells).
  int Descriptor() const { return fd_; }

  // `call` runs on the cancelling thread (at once when already cancelled). RemoveCallback waits for
  // a call that runs; a callback must not add or remove callbacks.
  int AddCallback(std::function<void()> call);
  void RemoveCallback(int id);

 private:
  int fd_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  int next_id_ = 0;
  std::map<int, std::function<void()>> callbacks_;
};

// Installs `cancel` (may be null) as the calling thread's for its lifetime.
class OpenCancelScope {
 public:
  explicit OpenCancelScope(std::shared_ptr<OpenCancel> cancel);
  ~OpenCancelScope();
  OpenCancelScope(const OpenCancelScope&) = delete;
  OpenCancelScope& operator=(const OpenCancelScope&) = delete;

 private:
  std::shared_ptr<OpenCancel> previous_;
};

// The calling thread's cancel, or null.
std::shared_ptr<OpenCancel> CurrentOpenCancel();

// A step of an opening on the calling thread. The outermost scope starts the open wait and clears
// what an earlier opening noted; inner ones only name their step until they end. `step` is a
// static text ("the pipe's identity hand-over").
class OpeningScope {
 public:
  explicit OpeningScope(const char* step);
  ~OpeningScope();
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;

 private:
  const char* previous_step_;
  bool outermost_;
};

// Lifts the calling thread's opening bound while it lives (a link's calls that follow the opening
// on the same thread wait as calls do); the cancel stays installed, and the time spent counts.
class OpeningPause {
 public:
  OpeningPause();
  ~OpeningPause();
  OpeningPause(const OpeningPause&) = delete;
  OpeningPause& operator=(const OpeningPause&) = delete;

 private:
  uint32_t previous_wait_;
  std::chrono::steady_clock::time_point previous_deadline_;
};

// What the waits of the calling thread's opening use: `milliseconds` what is left of the open wait
// (-1 for no bound), `cancel_fd` -1 for none. False when the thread runs no opening and has no cancel.
struct OpeningLimits {
  int milliseconds = -1;
  int cancel_fd = -1;
};
bool CurrentOpeningLimits(OpeningLimits* limits);
// Noted by the waits: a bounded wait ran out, or the cancel ended it.
void NoteOpeningTimeout();
void NoteOpeningCancelled();
// Noted by a read or write of an opening that met the peer's end of the stream (nothing outside
// an opening).
void NoteOpeningLost();

// The records of an opening's end: a wait of `wait` milliseconds (the setting `setting`) ran out
// in `step` (code HRESULT of ERROR_TIMEOUT), the opening was cancelled in it (ERROR_CANCELLED), or
// the connection was lost in it (ERROR_CONNECTION_ABORTED): the peer ended it, or the link ended.
Common::Error OpeningTimeoutError(const char* step, uint32_t wait, const char* setting);
Common::Error OpeningCancelledError(const char* step);
Common::Error OpeningLostError(const char* step);
// Whether `error`'s chain holds one of those records.
bool HasOpeningEnd(const Common::Error& error);
// What ended the calling thread's opening since its outermost scope began: the time-out record,
// else the cancel record, else the loss record; empty when none happened.
Common::Error OpeningFailure();
// `error` with that record at the bottom of its chain (unchanged when there is none, or the chain
// holds such a record already).
Common::Error AddOpeningFailure(const Common::Error& error);
// `error` with `bottom` appended below its last cause.
Common::Error AppendCause(const Common::Error& error, const Common::Error& bottom);

}  // namespace Network

#endif  // VELRUN_NETWORK_OPENING_H_
