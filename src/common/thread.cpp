#include "common/thread.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/identity.h"
#include "common/named_errors.h"
#include "common/sync.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("common/thread.cpp");

std::atomic<ThreadStartRoutine> g_start_routine{&pthread_create};

}  // namespace

// Shared by the Thread object and the running thread; the last of the two shares frees it.
struct Thread::StartBlock {
  ThreadFunction function;
  void* argument;
  Identity identity;  // the creator's; null when it acted as the process
  std::atomic<int> refs{2};
  std::atomic<int32_t> result{-1};

  std::mutex mutex;
  std::condition_variable changed;
  uint32_t thread_id = 0;  // guarded by mutex
  bool finished = false;   // guarded by mutex; while clear, thread_id names a live thread
  int priority = kPriorityNormal;

  void Release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

namespace {

void Finish(Thread::StartBlock* block) {
  {
    std::lock_guard<std::mutex> hold(block->mutex);
    block->finished = true;
  }
  block->changed.notify_all();
  block->Release();
}

// A thread is finished for its waiters once its thread-local objects are destroyed: the system runs
// the destructors of key values after those, so the end is signalled from one. Otherwise a waiter
// could go on (and the process exit) while the thread still frees what it holds: a leak checker
// at exit then sees the blocks of a thread it cannot stop.
pthread_once_t g_end_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_end_key;
bool g_end_key_ok = false;

void OnThreadEnd(void* raw) { Finish(static_cast<Thread::StartBlock*>(raw)); }

void CreateEndKey() { g_end_key_ok = pthread_key_create(&g_end_key, OnThreadEnd) == 0; }

void* ThreadEntry(void* raw) {
  auto* block = static_cast<Thread::StartBlock*>(raw);
  {
    std::lock_guard<std::mutex> hold(block->mutex);
    block->thread_id = CurrentThreadId();
  }
  block->changed.notify_all();

  if (block->identity) SetThreadIdentity(block->identity);
  block->result.store(block->function(block->argument));
  ClearThreadIdentity();
  block->identity.reset();

  pthread_once(&g_end_key_once, CreateEndKey);
  if (!g_end_key_ok || pthread_setspecific(g_end_key, block) != 0) Finish(block);
  return nullptr;
}

}  // namespace

ThreadStartRoutine GetThreadStartRoutine() { return g_start_routine.load(); }

ThreadStartRoutine SetThreadStartRoutine(ThreadStartRoutine routine) {
  return g_start_routine.exchange(routine != nullptr ? routine : &pthread_create);
}

int NiceValueOfPriority(int level) {
  switch (level) {
    case kPriorityIdle:
      return 19;
    case kPriorityBelowNormal:
      return 5;
    case kPriorityAboveNormal:
      return -5;
    default:
      return 0;
  }
}

Thread::Thread(ThreadFunction function, void* argument) : block_(new StartBlock) {
  block_->function = function;
  block_->argument = argument;
  block_->identity = ThreadIdentity();

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  const int rc = GetThreadStartRoutine()(&handle, &attributes, ThreadEntry, block_);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete block_;
    throw NewErrnoError(VELRUN_TAG(1), kErrorThreadCreate, rc);
  }
}

Thread::~Thread() { block_->Release(); }

bool Thread::TimedWait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(block_->mutex);
  auto finished = [this] { return block_->finished; };
  if (milliseconds == kInfinite) {
    block_->changed.wait(lock, finished);
    return true;
  }
  return block_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), finished);
}

void Thread::Wait() { TimedWait(kInfinite); }

void Thread::Terminate() {}

uint32_t Thread::GetThreadId() {
  std::unique_lock<std::mutex> lock(block_->mutex);
  block_->changed.wait(lock, [this] { return block_->thread_id != 0; });
  return block_->thread_id;
}

void Thread::SetPriority(int level) {
  if (level < kPriorityIdle || level > kPriorityAboveNormal) level = kPriorityNormal;
  std::unique_lock<std::mutex> lock(block_->mutex);
  block_->priority = level;
  block_->changed.wait(lock, [this] { return block_->thread_id != 0; });
  // Holding the mutex keeps the thread from finishing, so its id cannot name another thread.
  if (!block_->finished) setpriority(PRIO_PROCESS, block_->thread_id, NiceValueOfPriority(level));
}

int Thread::GetPriority() {
  std::lock_guard<std::mutex> hold(block_->mutex);
  return block_->priority;
}

int32_t Thread::GetResult() { return block_->result.load(); }

}  // namespace Common
