#include "common/tls.h"

#include <pthread.h>

#include "common/recursive_mutex.h"

namespace Common {
namespace {

// The clean-up pair; a plain static under a statically zero mutex, valid at any time.
RecursiveMutex g_cleanup_mutex;
uint32_t g_cleanup_slot = kTlsOutOfIndexes;
TlsCleanup g_cleanup = nullptr;

// A hidden key whose destructor runs on every thread that ever stored a non-null value in the
// clean-up slot. The clean-up slot itself has no destructor, so its value is still readable then.
pthread_once_t g_exit_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_exit_key;
bool g_exit_key_ok = false;

void OnThreadExit(void*) {
  uint32_t slot;
  TlsCleanup cleanup;
  {
    RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
    slot = g_cleanup_slot;
    cleanup = g_cleanup;
  }
  if (slot == kTlsOutOfIndexes || cleanup == nullptr) return;
  void* value = pthread_getspecific(slot);
  if (value == nullptr) return;
  pthread_setspecific(slot, nullptr);
  cleanup(value);
}

void CreateExitKey() { g_exit_key_ok = pthread_key_create(&g_exit_key, OnThreadExit) == 0; }

}  // namespace

uint32_t TlsAlloc(TlsCleanup cleanup) {
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) != 0) return kTlsOutOfIndexes;
  if (cleanup != nullptr) {
    pthread_once(&g_exit_key_once, CreateExitKey);
    RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
    g_cleanup_slot = key;
    g_cleanup = cleanup;
  }
  return key;
}

bool TlsFree(uint32_t slot) {
  {
    RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
    if (slot == g_cleanup_slot) {
      g_cleanup_slot = kTlsOutOfIndexes;
      g_cleanup = nullptr;
    }
  }
  return pthread_key_delete(slot) == 0;
}

void* TlsGetValue(uint32_t slot) { return pthread_getspecific(slot); }

bool TlsSetValue(uint32_t slot, void* value) {
  if (pthread_setspecific(slot, value) != 0) return false;
  if (value != nullptr) {
    bool is_cleanup_slot;
    {
      RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
      is_cleanup_slot = slot == g_cleanup_slot;
    }
    // The exit key was made before the slot was registered, so it is read after that.
    if (is_cleanup_slot && g_exit_key_ok && pthread_getspecific(g_exit_key) == nullptr) {
      pthread_setspecific(g_exit_key, &g_exit_key);
    }
  }
  return true;
}

}  // namespace Common
