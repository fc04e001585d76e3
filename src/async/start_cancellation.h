// Cancellation seen from inside a start: a job cancelled while its action's Execute still runs is
// only marked (its handle is not out yet, so nothing can be forwarded to it). Work that runs to its
// end inside Execute, page after page, asks here between its steps whether to stop.
#ifndef VELRUN_ASYNC_START_CANCELLATION_H_
#define VELRUN_ASYNC_START_CANCELLATION_H_

#include <atomic>
#include <cstdint>

namespace Async {

namespace Detail {
class StartScopeBarrier;
}  // namespace Detail

// Whether a job whose Execute is running on the calling thread (this one or one that encloses it)
// has been cancelled since that Execute began, or the thread's StartPoll asks to stop.
bool IsStartCancelled();

// For its life, a check that IsStartCancelled makes on this thread besides the jobs' own state:
// work started on a caller's own thread stops for what its job cannot see (the caller's Ctrl-C).
// `poll(context)` is asked on every IsStartCancelled, so it keeps itself cheap; true stops the work
// as a cancel would. Polls nest, the innermost one is asked.
class StartPoll {
 public:
  StartPoll(bool (*poll)(void* context), void* context);
  ~StartPoll();
  StartPoll(const StartPoll&) = delete;
  StartPoll& operator=(const StartPoll&) = delete;

  bool Ask() const { return poll_(context_); }

 private:
  friend class Detail::StartScopeBarrier;
  bool (*const poll_)(void*);
  void* const context_;
  const StartPoll* const outer_;
};

namespace Detail {

class StartScope;

// The calling thread's starts when it was made, innermost first (the innermost eight): compared
// later, never followed. A start is known by its address and its number on the thread, so a later
// start whose scope lands at the address of one that has ended is not taken for it.
class StartScopeTrail {
 public:
  StartScopeTrail();
  bool Holds(const StartScope* scope) const;

 private:
  static constexpr int kMost = 8;
  const StartScope* scopes_[kMost];
  uint64_t serials_[kMost];
  int count_ = 0;
};

// For its life, hides the starts of the calling thread that lie inside the innermost one of `keep`
// still running here (all of them when none is, or `keep` is null): work that runs for a job on a thread that happens
// to be inside another job's start (the grant of a gate that job released) takes only its own
// starts' cancel for its own. The thread's StartPoll stays only while some start is kept.
class StartScopeBarrier {
 public:
  explicit StartScopeBarrier(const StartScopeTrail* keep);
  ~StartScopeBarrier();
  StartScopeBarrier(const StartScopeBarrier&) = delete;
  StartScopeBarrier& operator=(const StartScopeBarrier&) = delete;

 private:
  StartScope* const hidden_;
  const StartPoll* const hidden_poll_;
};

// Announces, for its life, that Execute runs on this thread for the job whose state is `state`;
// `cancelled` is the state value a cancellation during Execute leaves. Scopes nest, innermost last.
class StartScope {
 public:
  StartScope(const std::atomic<int32_t>& state, int32_t cancelled);
  ~StartScope();
  StartScope(const StartScope&) = delete;
  StartScope& operator=(const StartScope&) = delete;

  bool IsCancelled() const { return state_.load(std::memory_order_acquire) == cancelled_; }
  const StartScope* Outer() const { return outer_; }
  // Counts the scopes made on this thread, from 1.
  uint64_t Serial() const { return serial_; }

 private:
  const std::atomic<int32_t>& state_;
  const int32_t cancelled_;
  StartScope* const outer_;
  const uint64_t serial_;
};

}  // namespace Detail
}  // namespace Async

#endif  // VELRUN_ASYNC_START_CANCELLATION_H_
