// Worker-thread pools: finished workers are parked and handed out again.
//
// There is one process-wide pool (Common::StartPooledThread) and any number of private pools
// (Common::WorkerPool). An idle worker is reused, else a new thread is made. Each lent worker is
// seen through a ThreadAccessor; destroying the accessor gives the worker back. A worker given back,
// by its owner or by itself (its owner let go while it ran), ends when more than kPoolIdleLimit
// workers of its pool are idle already, so a pool parks at most kPoolIdleLimit + 1; a worker left
// parked for its pool's idle wait ends. Work runs under the identity record of the thread that
// submitted it, as it would on a new thread of that submitter.
#ifndef VELRUN_COMMON_THREAD_POOL_H_
#define VELRUN_COMMON_THREAD_POOL_H_

#include <cstdint>
#include <memory>

#include "common/thread.h"

namespace Common {

constexpr uint32_t kPoolIdleLimit = 42;
// How long a worker stays parked before it ends, in milliseconds: the setting
// VELRUN_POOL_IDLE_WAIT_MS, else kDefaultPoolIdleWaitMs. kNoIdleEnd parks it until it is reused or
// its pool ends.
constexpr const char* kPoolIdleWaitSetting = "VELRUN_POOL_IDLE_WAIT_MS";
constexpr uint32_t kDefaultPoolIdleWaitMs = 20000;
constexpr uint32_t kNoIdleEnd = 0xFFFFFFFF;

class PoolImpl;

// Runs `function(argument)` on a worker of the process-wide pool at the priority `level`. Throws
// Common::Error 7 when no worker can be made. The accessor's Terminate and SetPriority do nothing;
// GetPriority answers `level`.
ThreadAccessorPtr StartPooledThread(ThreadFunction function, void* argument, int level);
// Idle workers of the process-wide pool.
uint32_t PooledIdleCount();
// Ends the idle workers of every pool, the process-wide one and the private ones, and waits until
// each has destroyed its thread-local objects; answers how many ended. Lent workers are untouched
// and park as usual; the pools lend new workers afterwards. For a process about to end: it leaves
// no parked thread that still holds what its thread-locals own.
uint32_t EndIdleWorkers();

// A private pool. The pool lives on after this holder while lent workers still hold it; its idle
// workers end when the last reference goes.
class WorkerPool : public NonCopyable {
 public:
  // The idle wait of the setting.
  WorkerPool();
  explicit WorkerPool(uint32_t idle_wait_ms);
  ~WorkerPool() override;

  ThreadAccessorPtr Start(ThreadFunction function, void* argument, int level);
  uint32_t IdleCount() const;

 private:
  std::shared_ptr<PoolImpl> impl_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_THREAD_POOL_H_
