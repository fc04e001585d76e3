#include "common/thread_pool.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/identity.h"
#include "common/sync.h"
#include "slow_thread_local.h"
#include "watchdog.h"
#include "support/busy_pause.h"

namespace Common {
namespace {

using TestSupport::TouchSlowToDestroy;
using TestSupport::Watchdog;

bool ThreadAlive(uint32_t tid) { return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0; }

// Polls `done` for up to ten seconds.
template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Work that records what it saw and, when gated, waits for the gate.
struct Job {
  Event* gate = nullptr;
  Event started{true, false};
  std::atomic<uint32_t> thread_id{0};
  Identity identity;
  int nice_value = 0;
  int32_t result = 0;
};

int32_t RunJob(void* raw) {
  auto* job = static_cast<Job*>(raw);
  job->thread_id = CurrentThreadId();
  job->identity = ThreadIdentity();
  job->nice_value = getpriority(PRIO_PROCESS, 0);
  job->started.Set();
  if (job->gate != nullptr && !job->gate->TimedWait(10000)) return -2;
  return job->result;
}

// Starts `job` on `pool` and waits for it to finish.
uint32_t RunToEnd(WorkerPool& pool, Job& job, int level = kPriorityNormal) {
  ThreadAccessorPtr accessor = pool.Start(RunJob, &job, level);
  EXPECT_TRUE(accessor->TimedWait(10000));
  return accessor->GetThreadId();
}

TEST(ThreadPoolTest, AGivenBackWorkerIsReused) {
  Watchdog dog;
  WorkerPool pool;
  Job first, second;
  const uint32_t id = RunToEnd(pool, first);
  EXPECT_EQ(id, first.thread_id.load());
  EXPECT_EQ(pool.IdleCount(), 1u);
  EXPECT_EQ(RunToEnd(pool, second), id);

  Job a, b;
  ThreadAccessorPtr accessor = StartPooledThread(RunJob, &a, kPriorityNormal);
  ASSERT_TRUE(accessor->TimedWait(10000));
  const uint32_t pooled = accessor->GetThreadId();
  accessor.reset();
  accessor = StartPooledThread(RunJob, &b, kPriorityNormal);
  ASSERT_TRUE(accessor->TimedWait(10000));
  EXPECT_EQ(accessor->GetThreadId(), pooled);
}

TEST(ThreadPoolTest, AccessorOfALentWorker) {
  Watchdog dog;
  WorkerPool pool;
  Event gate(true, false);
  Job job;
  job.gate = &gate;
  job.result = 17;
  ThreadAccessorPtr accessor = pool.Start(RunJob, &job, kPriorityBelowNormal);
  ASSERT_TRUE(job.started.TimedWait(10000));
  EXPECT_FALSE(accessor->TimedWait(0));
  EXPECT_EQ(accessor->GetResult(), -1);
  EXPECT_EQ(accessor->GetPriority(), kPriorityBelowNormal);
  EXPECT_EQ(accessor->GetThreadId(), job.thread_id.load());
  accessor->Terminate();
  accessor->SetPriority(kPriorityIdle);
  EXPECT_EQ(accessor->GetPriority(), kPriorityBelowNormal);
  gate.Set();
  ASSERT_TRUE(accessor->TimedWait(10000));
  EXPECT_EQ(accessor->GetResult(), 17);
}

TEST(ThreadPoolTest, OwnersAndWorkersGiveBackUpToTheIdleLimit) {
  Watchdog dog(std::chrono::seconds(60));
  WorkerPool pool;
  Event gate(true, false);
  const uint32_t lent = kPoolIdleLimit + 2;
  std::vector<Job> jobs(lent + 1);
  std::vector<ThreadAccessorPtr> accessors;
  for (uint32_t i = 0; i < lent; ++i) accessors.push_back(pool.Start(RunJob, &jobs[i], kPriorityNormal));
  // One more whose owner lets go while it runs: it gives itself back.
  jobs[lent].gate = &gate;
  pool.Start(RunJob, &jobs[lent], kPriorityNormal).reset();  // does not wait for the work
  for (auto& a : accessors) ASSERT_TRUE(a->TimedWait(10000));

  for (uint32_t i = 0; i < kPoolIdleLimit + 1; ++i) accessors[i].reset();
  EXPECT_EQ(pool.IdleCount(), kPoolIdleLimit + 1);
  const uint32_t last = accessors.back()->GetThreadId();
  accessors.back().reset();  // 43 idle: this one ends
  EXPECT_EQ(pool.IdleCount(), kPoolIdleLimit + 1);
  EXPECT_TRUE(Eventually([&] { return !ThreadAlive(last); }));

  // Running first: a worker not yet started has no thread id, which would pass for an ended one
  // and let the jobs go while it is still to write into its own.
  ASSERT_TRUE(jobs[lent].started.TimedWait(10000));
  gate.Set();  // a worker giving itself back above the limit ends too
  EXPECT_TRUE(Eventually([&] { return !ThreadAlive(jobs[lent].thread_id); }));
  EXPECT_EQ(pool.IdleCount(), kPoolIdleLimit + 1);
}

// Many owners letting go while their work runs (connections closed from several threads): the
// workers that give themselves back park no more than the limit.
TEST(ThreadPoolTest, WorkersGivingThemselvesBackParkNoMoreThanTheLimit) {
  Watchdog dog(std::chrono::seconds(60));
  WorkerPool pool;
  Event gate(true, false);
  const uint32_t lent = 3 * kPoolIdleLimit;
  std::vector<Job> jobs(lent);
  for (Job& job : jobs) {
    job.gate = &gate;
    pool.Start(RunJob, &job, kPriorityNormal).reset();
  }
  for (Job& job : jobs) ASSERT_TRUE(job.started.TimedWait(10000));
  gate.Set();
  EXPECT_TRUE(Eventually([&] {
    uint32_t alive = 0;
    for (const Job& job : jobs) alive += ThreadAlive(job.thread_id) ? 1 : 0;
    return alive == kPoolIdleLimit + 1;
  }));
  EXPECT_EQ(pool.IdleCount(), kPoolIdleLimit + 1);
}

// A worker left parked for the pool's idle wait ends; one whose owner still holds it after its work
// does not, and parks and ends in turn once given back. The pool lends new workers afterwards.
TEST(ThreadPoolTest, WorkersParkedForTheIdleWaitEnd) {
  Watchdog dog(std::chrono::seconds(60));
  WorkerPool pool(100);
  std::vector<Job> jobs(5);
  std::vector<ThreadAccessorPtr> accessors;
  for (Job& job : jobs) accessors.push_back(pool.Start(RunJob, &job, kPriorityNormal));
  for (auto& a : accessors) ASSERT_TRUE(a->TimedWait(10000));
  ThreadAccessorPtr held = std::move(accessors.back());
  accessors.clear();
  EXPECT_EQ(pool.IdleCount(), 4u);
  EXPECT_TRUE(Eventually([&] {
    for (size_t i = 0; i + 1 < jobs.size(); ++i) {
      if (ThreadAlive(jobs[i].thread_id)) return false;
    }
    return pool.IdleCount() == 0;
  }));
  EXPECT_TRUE(ThreadAlive(jobs.back().thread_id));

  held.reset();
  EXPECT_EQ(pool.IdleCount(), 1u);
  EXPECT_TRUE(Eventually([&] { return !ThreadAlive(jobs.back().thread_id) && pool.IdleCount() == 0; }));

  Job again;
  again.result = 5;
  ThreadAccessorPtr next = pool.Start(RunJob, &again, kPriorityNormal);
  ASSERT_TRUE(next->TimedWait(10000));
  EXPECT_EQ(next->GetResult(), 5);
}

// Workers ending for their idle wait race starts that take them and the pool's own end: each worker
// either runs its next work or ends, once, and no thread is left behind.
TEST(ThreadPoolTest, IdleEndsRaceStartsAndThePoolsEnd) {
  Watchdog dog(std::chrono::seconds(120));
  std::vector<uint32_t> ids;
  for (int round = 0; round < 40; ++round) {
    auto pool = std::make_unique<WorkerPool>(10);
    std::vector<Job> jobs(4);
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<ThreadAccessorPtr> accessors;
      for (Job& job : jobs) accessors.push_back(pool->Start(RunJob, &job, kPriorityNormal));
      for (auto& a : accessors) ASSERT_TRUE(a->TimedWait(10000));
      for (const Job& job : jobs) ids.push_back(job.thread_id);
      accessors.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 5));
    }
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pool.reset();
  }
  for (uint32_t id : ids) EXPECT_TRUE(Eventually([&] { return !ThreadAlive(id); }));
}

TEST(ThreadPoolTest, WorkRunsUnderTheSubmittersIdentity) {
  Watchdog dog;
  const Identity bob = MakeIdentity(2000, {2000}, "bob");
  const Identity alice = MakeIdentity(1000, {1000}, "alice");
  WorkerPool pool;
  uint32_t worker_of_bob;
  uint32_t pooled_of_bob;
  {
    ThreadIdentityScope as_bob(bob);  // bob's request creates the workers
    Job job;
    worker_of_bob = RunToEnd(pool, job);
    EXPECT_EQ(job.identity, bob);
    Job pooled;
    ThreadAccessorPtr a = StartPooledThread(RunJob, &pooled, kPriorityNormal);
    ASSERT_TRUE(a->TimedWait(10000));
    pooled_of_bob = a->GetThreadId();
  }
  {
    ThreadIdentityScope as_alice(alice);
    Job job;
    EXPECT_EQ(RunToEnd(pool, job), worker_of_bob);
    EXPECT_EQ(job.identity, alice);
    Job pooled;
    ThreadAccessorPtr a = StartPooledThread(RunJob, &pooled, kPriorityNormal);
    ASSERT_TRUE(a->TimedWait(10000));
    EXPECT_EQ(a->GetThreadId(), pooled_of_bob);
    EXPECT_EQ(pooled.identity, alice);
  }
  Job job;  // a submitter acting as the process gets no record, not bob's
  EXPECT_EQ(RunToEnd(pool, job), worker_of_bob);
  EXPECT_EQ(job.identity, nullptr);
}

// Drops CAP_SYS_NICE from the calling thread (capabilities are per thread, and threads it creates
// inherit them), so that a lowered priority cannot be raised again, as for an unprivileged user.
void DropSysNiceOnThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

TEST(ThreadPoolTest, LoweredPriorityDoesNotOutliveItsWork) {
  Watchdog dog;
  for (bool privileged : {true, false}) {
    std::thread submitter([privileged] {
      if (!privileged) DropSysNiceOnThisThread();
      const int own_nice = getpriority(PRIO_PROCESS, 0);
      WorkerPool pool;
      Job idle, normal;
      RunToEnd(pool, idle, kPriorityIdle);
      EXPECT_EQ(idle.nice_value, NiceValueOfPriority(kPriorityIdle));
      RunToEnd(pool, normal, kPriorityNormal);
      EXPECT_EQ(normal.nice_value, own_nice)
          << "the next work must not inherit the idle priority (privileged " << privileged << ")";
    });
    submitter.join();
  }
}

TEST(ThreadPoolTest, DestroyingAPoolEndsItsIdleWorkers) {
  Watchdog dog;
  std::vector<uint32_t> ids;
  {
    WorkerPool pool;
    Job a, b;
    ThreadAccessorPtr first = pool.Start(RunJob, &a, kPriorityNormal);
    ThreadAccessorPtr second = pool.Start(RunJob, &b, kPriorityNormal);
    ASSERT_TRUE(first->TimedWait(10000));
    ASSERT_TRUE(second->TimedWait(10000));
    ids = {first->GetThreadId(), second->GetThreadId()};
  }
  for (uint32_t id : ids) EXPECT_TRUE(Eventually([&] { return !ThreadAlive(id); }));
}

// Ending the idle workers of every pool returns once their thread-local objects are gone: a
// process that ends next keeps no parked thread whose thread-locals still own memory. Work lent at
// the time is left to finish and park, and the pools lend workers afterwards.
TEST(ThreadPoolTest, EndingTheIdleWorkersWaitsForTheirThreadLocals) {
  Watchdog dog;
  WorkerPool pool;
  std::atomic<bool> destroyed[2] = {false, false};
  ThreadAccessorPtr parked[2] = {StartPooledThread(TouchSlowToDestroy, &destroyed[0], kPriorityNormal),
                                 pool.Start(TouchSlowToDestroy, &destroyed[1], kPriorityNormal)};
  for (auto& accessor : parked) ASSERT_TRUE(accessor->TimedWait(10000));
  const uint32_t parked_ids[2] = {static_cast<uint32_t>(parked[0]->GetResult()),
                                  static_cast<uint32_t>(parked[1]->GetResult())};
  Event gate(true, false);
  Job busy;
  busy.gate = &gate;
  ThreadAccessorPtr lent = pool.Start(RunJob, &busy, kPriorityNormal);
  ASSERT_TRUE(busy.started.TimedWait(10000));
  for (auto& accessor : parked) accessor.reset();

  EXPECT_GE(EndIdleWorkers(), 2u);
  for (auto& flag : destroyed) EXPECT_TRUE(flag.load());
  EXPECT_EQ(pool.IdleCount(), 0u);
  for (uint32_t id : parked_ids) EXPECT_TRUE(Eventually([&] { return !ThreadAlive(id); }));

  gate.Set();
  ASSERT_TRUE(lent->TimedWait(10000));
  lent.reset();
  EXPECT_TRUE(ThreadAlive(busy.thread_id));
  EXPECT_EQ(pool.IdleCount(), 1u);
  Job again, pooled;
  EXPECT_EQ(RunToEnd(pool, again), busy.thread_id.load());
  ThreadAccessorPtr fresh = StartPooledThread(RunJob, &pooled, kPriorityNormal);
  EXPECT_TRUE(fresh->TimedWait(10000));
}

TEST(ThreadPoolTest, APoolEndingOnItsOwnWorkerDoesNotWaitForItself) {
  Watchdog dog;
  // Never freed: the test only sees the thread vanish, which orders nothing for the sanitizers.
  static Event& gate = *new Event(true, false);
  static Job& job = *new Job;
  gate.Reset();  // the test may be repeated
  job.started.Reset();
  job.gate = &gate;
  {
    WorkerPool pool;
    pool.Start(RunJob, &job, kPriorityNormal).reset();
    ASSERT_TRUE(job.started.TimedWait(10000));
  }
  // The worker now holds the last reference: giving itself back ends the pool on its thread.
  gate.Set();
  EXPECT_TRUE(Eventually([&] { return !ThreadAlive(job.thread_id); }));
}

// An owner that lets go without waiting races the worker's end; the worker it then gets back for
// the next start must not carry the "done" of its previous work into the new one.
TEST(ThreadPoolTest, AWaitNeverReturnsBeforeItsWorkHasRun) {
  Watchdog dog(std::chrono::seconds(120));
  WorkerPool pool;
  auto mark = [](void* raw) -> int32_t {
    static_cast<std::atomic<bool>*>(raw)->store(true);
    return 0;
  };
  // Static: the last quick start is let go unwaited and may run after the test has returned.
  static std::atomic<bool> unused{false};
  for (int i = 0; i < 20000; ++i) {
    ThreadAccessorPtr quick = pool.Start(mark, &unused, kPriorityNormal);
    velrun_test::BusyPause(static_cast<unsigned>(i % 64));
    quick.reset();  // possibly just as the worker ends
    std::atomic<bool> ran{false};
    ThreadAccessorPtr next = pool.Start(mark, &ran, kPriorityNormal);
    next->Wait();
    ASSERT_TRUE(ran.load()) << i;
  }
}

TEST(ThreadPoolTest, ConcurrentStartsAndReleases) {
  Watchdog dog(std::chrono::seconds(60));
  WorkerPool pool;
  std::atomic<int> runs{0};
  auto count = [](void* raw) -> int32_t {
    ++*static_cast<std::atomic<int>*>(raw);
    return 0;
  };
  std::vector<std::thread> submitters;
  for (int t = 0; t < 8; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        ThreadAccessorPtr a = (i % 2 ? pool.Start(count, &runs, kPriorityNormal)
                                     : StartPooledThread(count, &runs, kPriorityNormal));
        if (i % 3 == 0) {
          EXPECT_TRUE(a->TimedWait(10000));
        }  // else given back while it may still run
      }
    });
  }
  for (auto& t : submitters) t.join();
  EXPECT_TRUE(Eventually([&] { return runs.load() == 8 * 300; }));
}

}  // namespace
}  // namespace Common
