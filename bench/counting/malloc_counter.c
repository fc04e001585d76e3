// A counting allocator for the benchmarks, loaded with LD_PRELOAD: every malloc, calloc, realloc,
// memalign and free of the process (C++'s operator new and delete included, which call them) is
// counted and passed on to the C library's own. The counts live in a shared page,
// /dev/shm/velrun-allocs.<pid>, so that a benchmark reads those of the test host as well as its own
// (bench_counts.h, bench/python/bench_counts.py); the page goes when the process exits.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

// The layout of the page: allocations, frees, bytes asked for.
struct AllocCounts {
  _Atomic uint64_t allocations;
  _Atomic uint64_t frees;
  _Atomic uint64_t bytes;
};

// Until the page is mapped (and after a failed map) the counts go here.
static struct AllocCounts g_local;
static struct AllocCounts* g_counts = &g_local;
static char g_path[64];

static void Count(size_t size) {
  atomic_fetch_add_explicit(&g_counts->allocations, 1, memory_order_relaxed);
  atomic_fetch_add_explicit(&g_counts->bytes, size, memory_order_relaxed);
}

__attribute__((constructor)) static void MapCounts(void) {
  snprintf(g_path, sizeof g_path, "/dev/shm/velrun-allocs.%d", (int)getpid());
  const int fd = open(g_path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd == -1) return;
  void* page = MAP_FAILED;
  if (ftruncate(fd, sizeof(struct AllocCounts)) == 0)
    page = mmap(NULL, sizeof(struct AllocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (page == MAP_FAILED) {
    unlink(g_path);
    return;
  }
  struct AllocCounts* shared = (struct AllocCounts*)page;
  atomic_store(&shared->allocations, atomic_load(&g_local.allocations));
  atomic_store(&shared->frees, atomic_load(&g_local.frees));
  atomic_store(&shared->bytes, atomic_load(&g_local.bytes));
  g_counts = shared;
}

__attribute__((destructor)) static void UnlinkCounts(void) {
  if (g_counts != &g_local) unlink(g_path);
}

void* malloc(size_t size) {
  Count(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (block == NULL) Count(size);
  return __libc_realloc(block, size);
}

void free(void* block) {
  if (block != NULL) atomic_fetch_add_explicit(&g_counts->frees, 1, memory_order_relaxed);
  __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == NULL) return 12;  // ENOMEM
  *out = block;
  return 0;
}
