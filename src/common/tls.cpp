#include "common/tls.h"

#include <pthread.h>

#include "common/recursive_mutex.h"

namespace Common {
namespace {

// The clean-up pair; a plain static under a statically zero mutex, valid at any time. The
// generation changes with every registration and with the freeing of the clean-up slot.
RecursiveMutex g_cleanup_mutex;
uint32_t g_cleanup_slot = kTlsOutOfIndexes;
TlsCleanup g_cleanup = nullptr;
uint64_t g_cleanup_generation = 0;

// What a thread last stored in the clean-up slot, under which registration. A hidden key whose
// value points here runs the clean-up at thread exit. The slot's own value cannot be read then:
// the system clears the values of the keys it walks before this one, in key order.
struct CleanupValue {
  uint64_t generation;
  void* value;
};
thread_local CleanupValue t_cleanup_value{0, nullptr};

pthread_once_t g_exit_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_exit_key;
bool g_exit_key_ok = false;

void OnThreadExit(void* raw) {
  auto* stored = static_cast<CleanupValue*>(raw);
  uint32_t slot;
  TlsCleanup cleanup;
  {
    RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
    if (stored->generation != g_cleanup_generation) return;  // another slot by now, or none
    slot = g_cleanup_slot;
    cleanup = g_cleanup;
  }
  void* value = stored->value;
  stored->value = nullptr;
  if (slot == kTlsOutOfIndexes || cleanup == nullptr || value == nullptr) return;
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
    ++g_cleanup_generation;
  }
  return key;
}

bool TlsFree(uint32_t slot) {
  {
    RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
    if (slot == g_cleanup_slot) {
      g_cleanup_slot = kTlsOutOfIndexes;
      g_cleanup = nullptr;
      ++g_cleanup_generation;
    }
  }
  return pthread_key_delete(slot) == 0;
}

void* TlsGetValue(uint32_t slot) { return pthread_getspecific(slot); }

bool TlsSetValue(uint32_t slot, void* value) {
  if (pthread_setspecific(slot, value) != 0) return false;
  uint64_t generation;
  {
    RecursiveMutex::ScopedLock hold(&g_cleanup_mutex);
    if (slot != g_cleanup_slot) return true;
    generation = g_cleanup_generation;
  }
  t_cleanup_value = {generation, value};
  // The exit key was made before the slot was registered, so it is read after that.
  if (value != nullptr && g_exit_key_ok && pthread_getspecific(g_exit_key) == nullptr) {
    pthread_setspecific(g_exit_key, &t_cleanup_value);
  }
  return true;
}

}  // namespace Common
