#include "network/session_thread_factory.h"

#include "common/recursive_mutex.h"
#include "common/thread_pool.h"

namespace Network {
namespace {

// Readers run on the process-wide pool, each owning its thread's accessor.
Common::ThreadAccessorPtr StartPooledReader(Common::ThreadFunction function, void* argument) {
  return Common::StartPooledThread(function, argument, Common::kPriorityNormal);
}

// Constant-initialised, so any static initializer may replace it.
Common::RecursiveMutex g_mutex;
SessionThreadFactory g_factory{StartPooledReader, true};

}  // namespace

SessionThreadFactory GetSessionThreadFactory() {
  Common::RecursiveMutex::ScopedLock hold(&g_mutex);
  return g_factory;
}

void SetSessionThreadFactory(const SessionThreadFactory& factory) {
  Common::RecursiveMutex::ScopedLock hold(&g_mutex);
  g_factory = factory;
}

}  // namespace Network
