#include "network/session_thread_factory.h"

#include "common/recursive_mutex.h"

namespace Network {
namespace {

Common::ThreadAccessorPtr StartPlainThread(Common::ThreadFunction function, void* argument) {
  return std::make_unique<Common::Thread>(function, argument);
}

// Constant-initialised, so any static initializer may replace it.
Common::RecursiveMutex g_mutex;
SessionThreadFactory g_factory{StartPlainThread, false};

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
