// Pools of parked worker threads.
//
// The idle list is a LIFO stack under a small mutex: a worker is only ever read while it is on the
// list or lent, never after another thread may have freed it. Worker records are handed between
// threads through the run and done events: the submitter fills a worker before signalling run, the
// worker stores its result before signalling done.
#include "common/thread_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "common/identity.h"
#include "common/sync.h"
#include "common/tick_count.h"
#include "common/wait_setting.h"

namespace Common {
namespace {

struct Worker {
  Worker* link = nullptr;  // next idle worker
  std::shared_ptr<PoolImpl> pool;  // set while lent
  std::weak_ptr<PoolImpl> home;  // the pool that made it; set before its thread starts
  uint32_t idle_wait_ms = kNoIdleEnd;  // its home's, copied with it
  uint32_t parked_at = 0;  // the tick count when last parked; guarded by its pool's idle mutex
  ThreadFunction function = nullptr;
  void* argument = nullptr;
  Identity identity;  // the submitter's
  std::unique_ptr<Thread> thread;
  Event done{true, true};
  Event run{false, false};
  std::atomic<int32_t> refs{0};  // 2 while lent: the accessor's share and the running work's
  int level = kPriorityNormal;
  std::atomic<int32_t> result{-1};
  std::atomic<bool> exit{false};
  // Set on the worker's own thread only.
  bool retire = false;     // its priority could not be set back: never reuse it
  bool free_self = false;  // its pool ended on this very thread, which cannot wait for itself
};

thread_local Worker* t_current_worker = nullptr;

// The shortest idle wait: a lent worker whose owner keeps it after its work wakes this often.
constexpr uint32_t kShortestIdleWaitMs = 10;
constexpr uint32_t kIdleRecheckMs = 1000;

int32_t WorkerLoop(void* raw);

}  // namespace

class PoolImpl : public std::enable_shared_from_this<PoolImpl> {
 public:
  explicit PoolImpl(uint32_t idle_wait_ms) : idle_wait_ms_(std::max(idle_wait_ms, kShortestIdleWaitMs)) {}
  ~PoolImpl() { EndIdle(); }

  uint32_t EndIdle() {
    uint32_t ended = 0;
    while (Worker* w = Pop()) {
      Destroy(w);
      ++ended;
    }
    return ended;
  }

  ThreadAccessorPtr Start(ThreadFunction function, void* argument, int level);

  uint32_t IdleCount() const { return idle_count_.load(); }

  // Parks `w` unless more than kPoolIdleLimit workers are idle already.
  bool ParkUnlessFull(Worker* w) {
    std::lock_guard<std::mutex> hold(idle_mutex_);
    if (idle_count_.load() > kPoolIdleLimit) return false;
    w->link = idle_head_;
    w->parked_at = GetTickCount();
    idle_head_ = w;
    idle_count_.fetch_add(1);
    return true;
  }

  // Takes `w` off the idle list when it has been on it for the idle wait (no start took it since
  // it was parked): it is then the worker's own to end, and 0 is answered. Otherwise answers how
  // long the worker waits before it asks again.
  uint32_t UnparkWhenIdleLong(Worker* w) {
    std::lock_guard<std::mutex> hold(idle_mutex_);
    for (Worker** link = &idle_head_; *link != nullptr; link = &(*link)->link) {
      if (*link != w) continue;
      const uint32_t parked_for = GetTickCount() - w->parked_at;
      if (parked_for < idle_wait_ms_) return idle_wait_ms_ - parked_for;
      *link = w->link;
      w->link = nullptr;
      idle_count_.fetch_sub(1);
      return 0;
    }
    return idle_wait_ms_;
  }

  // Ends an idle worker and frees it; on the worker's own thread the worker frees itself.
  static void Destroy(Worker* w) {
    w->exit.store(true);
    if (w == t_current_worker) {
      w->free_self = true;
      return;
    }
    w->run.Set();
    w->thread->Wait();
    delete w;
  }

 private:
  Worker* Pop() {
    std::lock_guard<std::mutex> hold(idle_mutex_);
    Worker* w = idle_head_;
    if (w != nullptr) {
      idle_head_ = w->link;
      w->link = nullptr;
      idle_count_.fetch_sub(1);
    }
    return w;
  }

  const uint32_t idle_wait_ms_;
  std::mutex idle_mutex_;
  Worker* idle_head_ = nullptr;
  std::atomic<uint32_t> idle_count_{0};
};

namespace {

// Release by the owner (the accessor's destructor).
void ReleaseFromOwner(Worker* w) {
  if (w->refs.fetch_sub(1) != 1) return;  // still running: the worker parks itself when done
  std::shared_ptr<PoolImpl> pool = std::move(w->pool);
  if (w->retire || !pool->ParkUnlessFull(w)) PoolImpl::Destroy(w);
}

// Release by the worker after its work returned, when its owner has let go already. It cannot
// wait for its own end: when it is not parked, it ends and frees itself.
void ReleaseFromWorker(Worker* w) {
  std::shared_ptr<PoolImpl> pool = std::move(w->pool);
  if (w->retire || !pool->ParkUnlessFull(w)) {
    w->exit.store(true);
    w->free_self = true;
    return;
  }
  // Dropping `pool` here may end the pool on this thread; it then marks this worker free_self.
}

class LentWorker : public ThreadAccessor {
 public:
  explicit LentWorker(Worker* w) : worker_(w) {}
  ~LentWorker() override {
    if (worker_ != nullptr) ReleaseFromOwner(worker_);
  }
  void Attach(Worker* w) { worker_ = w; }

  bool TimedWait(uint32_t milliseconds) override {
    if (!worker_->done.TimedWait(milliseconds)) return false;
    AwaitWorkersShare();
    return true;
  }
  void Wait() override {
    worker_->done.Wait();
    AwaitWorkersShare();
  }
  void Terminate() override {}
  uint32_t GetThreadId() override { return worker_->thread->GetThreadId(); }
  void SetPriority(int) override {}
  int GetPriority() override { return worker_->level; }
  int32_t GetResult() override { return worker_->result.load(); }

 private:
  // The worker gives up its share right after it signals done. Waiting for that moment (the
  // owner still holds its own share, so the count is 1 then) lets an owner that waited and then
  // lets go park the worker at once, ready for the next start.
  void AwaitWorkersShare() {
    while (worker_->refs.load() > 1) std::this_thread::yield();
  }

  Worker* worker_;
};

// Waits for the next work. A worker left parked for its pool's idle wait takes itself off the
// idle list and ends; one that a start or the pool's end took off meanwhile waits on for its run.
void AwaitRun(Worker* w) {
  if (w->idle_wait_ms == kNoIdleEnd) {
    w->run.Wait();
    return;
  }
  uint32_t wait = w->idle_wait_ms;
  while (!w->run.TimedWait(wait)) {
    {
      std::shared_ptr<PoolImpl> pool = w->home.lock();
      // A pool that is ending takes its idle workers off itself.
      wait = pool != nullptr ? pool->UnparkWhenIdleLong(w) : kIdleRecheckMs;
    }
    // The pool may have ended right here, as `pool` went, and marked this worker to free itself.
    if (w->exit.load()) return;
    if (wait == 0) {
      w->exit.store(true);
      w->free_self = true;
      return;
    }
  }
}

int32_t WorkerLoop(void* raw) {
  Worker* w = static_cast<Worker*>(raw);
  t_current_worker = w;
  errno = 0;
  const int base_nice = getpriority(PRIO_PROCESS, 0);  // this thread's own value
  for (;;) {
    if (!w->exit.load()) AwaitRun(w);
    if (w->exit.load()) {
      const bool free_self = w->free_self;
      w->done.Set();
      if (free_self) delete w;
      return 0;
    }

    const bool other_level = w->level != kPriorityNormal;
    if (other_level) setpriority(PRIO_PROCESS, 0, NiceValueOfPriority(w->level));
    int32_t result;
    {
      ThreadIdentityScope as_submitter(std::move(w->identity));
      result = w->function(w->argument);
    }
    w->result.store(result);
    if (other_level && setpriority(PRIO_PROCESS, 0, base_nice) != 0) w->retire = true;

    // Done is signalled before the worker gives up its share: once the share is gone the owner
    // may park the worker and the next start may reset done, which a late signal would wrongly
    // set for work that has not run yet.
    w->done.Set();
    if (w->refs.fetch_sub(1) == 1) ReleaseFromWorker(w);
  }
}

// Every pool, for EndIdleWorkers. Never destroyed: pools may end during the exit.
struct PoolList {
  std::mutex mutex;
  std::vector<std::weak_ptr<PoolImpl>> pools;  // guarded by mutex
};

PoolList& Pools() {
  static PoolList* list = new PoolList;
  return *list;
}

// The idle wait of the pools made without one of their own.
uint32_t SettingIdleWaitMs() {
  static const uint32_t wait = ReadWaitSetting(kPoolIdleWaitSetting, kDefaultPoolIdleWaitMs);
  return wait;
}

std::shared_ptr<PoolImpl> MakePool(uint32_t idle_wait_ms) {
  auto pool = std::make_shared<PoolImpl>(idle_wait_ms);
  PoolList& list = Pools();
  std::lock_guard<std::mutex> hold(list.mutex);
  list.pools.erase(std::remove_if(list.pools.begin(), list.pools.end(),
                                  [](const std::weak_ptr<PoolImpl>& p) { return p.expired(); }),
                   list.pools.end());
  list.pools.push_back(pool);
  return pool;
}

std::shared_ptr<PoolImpl>& ProcessPool() {
  // Never destroyed: idle workers stay parked until the process ends, and no exit handler waits.
  static std::shared_ptr<PoolImpl>* pool = new std::shared_ptr<PoolImpl>(MakePool(SettingIdleWaitMs()));
  return *pool;
}

}  // namespace

ThreadAccessorPtr PoolImpl::Start(ThreadFunction function, void* argument, int level) {
  auto accessor = std::make_unique<LentWorker>(nullptr);
  Worker* w = Pop();
  if (w == nullptr) {
    auto fresh = std::make_unique<Worker>();
    fresh->home = weak_from_this();
    fresh->idle_wait_ms = idle_wait_ms_;
    fresh->thread = std::make_unique<Thread>(WorkerLoop, fresh.get());
    w = fresh.release();
  }
  w->pool = shared_from_this();
  w->result.store(-1);
  w->refs.store(2);
  w->function = function;
  w->argument = argument;
  w->identity = ThreadIdentity();
  w->level = level;
  accessor->Attach(w);
  w->done.Reset();
  w->run.Set();
  return accessor;
}

ThreadAccessorPtr StartPooledThread(ThreadFunction function, void* argument, int level) {
  return ProcessPool()->Start(function, argument, level);
}

uint32_t PooledIdleCount() { return ProcessPool()->IdleCount(); }

uint32_t EndIdleWorkers() {
  std::vector<std::shared_ptr<PoolImpl>> pools;
  {
    PoolList& list = Pools();
    std::lock_guard<std::mutex> hold(list.mutex);
    for (const std::weak_ptr<PoolImpl>& weak : list.pools) {
      if (std::shared_ptr<PoolImpl> pool = weak.lock()) pools.push_back(std::move(pool));
    }
  }
  uint32_t ended = 0;
  for (const std::shared_ptr<PoolImpl>& pool : pools) ended += pool->EndIdle();
  return ended;
}

WorkerPool::WorkerPool() : impl_(MakePool(SettingIdleWaitMs())) {}

WorkerPool::WorkerPool(uint32_t idle_wait_ms) : impl_(MakePool(idle_wait_ms)) {}

WorkerPool::~WorkerPool() = default;

ThreadAccessorPtr WorkerPool::Start(ThreadFunction function, void* argument, int level) {
  return impl_->Start(function, argument, level);
}

uint32_t WorkerPool::IdleCount() const { return impl_->IdleCount(); }

}  // namespace Common
