#include "fs/dir_watcher.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "common/error.h"
#include "common/recursive_mutex.h"
#include "common/sync.h"
#include "common/thread.h"
#include "fs/file_object.h"
#include "fs/win32_dir.h"

namespace {

constexpr uint32_t kSlots = 63;
constexpr int kFree = -2;    // no handle: the slot is free
constexpr int kClosed = -1;  // handle closed while copies of the directory still carry the number

// Changes to names, sizes and write times of the directory's entries.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ONLYDIR;

struct Slot {
  bool armed = false;
  bool signalled = false;  // a change came while armed and is not delivered yet
  bool pending = false;    // a change came while disarmed
  int handle = kFree;
  int wd = -1;  // the watch in the block's inotify instance
  win32_dir* directory = nullptr;  // the watcher's own copy
  change_handler* handler = nullptr;
  uint32_t count = 0;  // directory objects that carry the number
};

struct Block {
  Block* next = nullptr;
  uint32_t index = 0;
  uint32_t used = 0;
  uint32_t armed = 0;
  Slot slots[kSlots];
  // Held by the block's thread while it waits; anyone else changing the slots holds it meanwhile.
  Common::Semaphore gate;
  int notify = -1;   // inotify instance
  int control = -1;  // the control event (eventfd), made when the thread first starts
  Common::Thread* thread = nullptr;
  std::atomic<uint32_t> thread_id{0};
  bool stop = false;  // changed with the gate held
};

// Guards the list, the counts and every registration change; a zero-initialised static.
Common::RecursiveMutex g_mutex;
Block* g_blocks = nullptr;
uint32_t g_live = 0;

bool on_own_thread(const Block* b) { return b->thread_id.load() == Common::CurrentThreadId(); }

// Takes the block away from its waiting thread. True when the caller must give the gate back.
bool interrupt(Block* b) {
  if (b->thread == nullptr || on_own_thread(b)) return false;
  const uint64_t one = 1;
  (void)!::write(b->control, &one, sizeof(one));
  b->gate.Wait();
  uint64_t value;
  (void)!::read(b->control, &value, sizeof(value));
  return true;
}

int32_t thread_main(void* argument);

void resume(Block* b, bool interrupted) {
  if (b->thread != nullptr) {
    if (interrupted) b->gate.Release();
    return;
  }
  if (b->armed == 0) return;
  if (b->control < 0) b->control = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (b->control < 0) return;
  try {
    b->thread = new Common::Thread(thread_main, b);
  } catch (const Common::Error&) {
    b->thread = nullptr;  // no deliveries for this block until a later change starts one
  }
}

void free_block(Block* b) {
  if (b->control >= 0) ::close(b->control);
  if (b->notify >= 0) ::close(b->notify);
  delete b;
}

void destroy_block(Block* b) {
  if (b->thread == nullptr) {
    free_block(b);
    return;
  }
  Common::Thread* thread = b->thread;
  if (on_own_thread(b)) {
    // The loop ends after the current delivery; the thread frees the block.
    b->thread = nullptr;
    b->stop = true;
    delete thread;
    return;
  }
  interrupt(b);
  b->thread = nullptr;
  b->stop = true;
  b->gate.Release();
  thread->Wait();
  delete thread;
}

bool locate(uint32_t number, Block** block, Slot** slot) {
  if (number == 0) return false;
  const uint32_t wanted = (number - 1) / kSlots;
  Block* b = g_blocks;
  for (uint32_t i = 0; b != nullptr && i < wanted; ++i) b = b->next;
  if (b == nullptr) return false;
  *block = b;
  *slot = &b->slots[(number - 1) % kSlots];
  return true;
}

// The watch of a slot ends; other slots of the block may share it (one watch per directory).
void close_handle(Block* b, Slot* s) {
  if (s->handle >= 0) ::close(s->handle);
  if (s->wd >= 0) {
    bool shared = false;
    for (const Slot& other : b->slots)
      if (&other != s && other.handle >= 0 && other.wd == s->wd) shared = true;
    if (!shared) ::inotify_rm_watch(b->notify, s->wd);
  }
  s->handle = kClosed;
  s->wd = -1;
}

uint32_t add(int handle, win32_dir* directory, change_handler* handler) {
  Common::RecursiveMutex::ScopedLock lock(&g_mutex);
  Block* b = g_blocks;
  Block* last = nullptr;
  uint32_t index = 0;
  for (; b != nullptr && b->used == kSlots; b = b->next, ++index) last = b;
  bool made = false;
  if (b == nullptr) {
    b = new (std::nothrow) Block;
    if (b == nullptr) {
      ::close(handle);
      return 0;
    }
    try {
      b->gate.Create(1);
    } catch (const Common::Error&) {
      delete b;
      ::close(handle);
      return 0;
    }
    b->notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (b->notify < 0) {
      free_block(b);
      ::close(handle);
      return 0;
    }
    b->index = index;
    made = true;
  }
  win32_dir* copy = directory->copy();
  const std::string target = "/proc/self/fd/" + std::to_string(handle);
  const int wd = copy != nullptr ? ::inotify_add_watch(b->notify, target.c_str(), kWatchMask) : -1;
  if (wd < 0) {
    delete copy;
    ::close(handle);
    if (made) free_block(b);
    return 0;
  }
  if (made) {
    if (last == nullptr)
      g_blocks = b;
    else
      last->next = b;
  }
  uint32_t k = 0;
  while (b->slots[k].handle != kFree) ++k;
  const bool interrupted = interrupt(b);
  Slot& s = b->slots[k];
  s = Slot();
  s.handle = handle;
  s.wd = wd;
  s.armed = true;
  s.directory = copy;
  s.handler = handler;
  handler->add_ref();
  s.count = 1;
  ++b->used;
  ++b->armed;
  ++g_live;
  resume(b, interrupted);
  return 1 + kSlots * b->index + k;
}

uint32_t update(uint32_t number, win32_dir* directory, change_handler* handler) {
  Common::RecursiveMutex::ScopedLock lock(&g_mutex);
  Block* b;
  Slot* s;
  if (!locate(number, &b, &s) || s->handle == kFree) return 0;
  win32_dir* copy = directory->copy();
  if (copy == nullptr) return 0;
  const bool interrupted = interrupt(b);
  delete s->directory;
  s->directory = copy;
  handler->add_ref();
  s->handler->release();
  s->handler = handler;
  resume(b, interrupted);
  return number;
}

// Returns the blocks to destroy (all of them when the last registration of the process ended);
// the caller destroys them after letting go of the mutex, since a block's thread may be waiting
// for it.
Block* remove(uint32_t number) {
  Common::RecursiveMutex::ScopedLock lock(&g_mutex);
  Block* b;
  Slot* s;
  if (!locate(number, &b, &s) || s->handle == kFree) return nullptr;
  // The block's thread reads every slot when it wakes, so every change goes between interrupt
  // and resume.
  const bool interrupted = interrupt(b);
  if (s->armed) {
    s->armed = false;
    --b->armed;
  }
  s->signalled = s->pending = false;
  if (s->handle != kClosed) close_handle(b, s);
  if (--s->count == 0) {
    s->handler->release();
    delete s->directory;
    *s = Slot();
    --b->used;
    --g_live;
  }
  resume(b, interrupted);
  if (g_live != 0) return nullptr;
  Block* list = g_blocks;
  g_blocks = nullptr;
  return list;
}

void destroy_blocks(Block* list) {
  while (list != nullptr) {
    Block* next = list->next;
    destroy_block(list);
    list = next;
  }
}

// Set while a block's thread deletes its delivery copy under the mutex: the blocks to destroy are
// kept for it until it lets go of the mutex.
thread_local bool t_defer_destruction = false;
thread_local Block* t_released = nullptr;

void destroy_or_defer(Block* list) {
  if (list == nullptr) return;
  if (!t_defer_destruction) {
    destroy_blocks(list);
    return;
  }
  Block* last = list;
  while (last->next != nullptr) last = last->next;
  last->next = t_released;
  t_released = list;
}

// Reads the block's queued changes: an armed slot becomes signalled, a disarmed one pending.
void read_changes(Block* b) {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(b->notify, buffer, sizeof(buffer));
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      for (Slot& s : b->slots) {
        if (s.handle < 0 || (e->wd != s.wd && (e->mask & IN_Q_OVERFLOW) == 0)) continue;
        if (s.armed)
          s.signalled = true;
        else
          s.pending = true;
        if ((e->mask & IN_IGNORED) != 0) s.wd = -1;  // the directory is gone
      }
    }
  }
}

int32_t thread_main(void* argument) {
  Block* b = static_cast<Block*>(argument);
  b->thread_id.store(Common::CurrentThreadId());
  b->gate.Wait();
  while (!b->stop) {
    uint32_t k = 0;
    while (k < kSlots && !(b->slots[k].armed && b->slots[k].signalled)) ++k;
    if (k == kSlots) {
      pollfd fds[2] = {{b->control, POLLIN, 0}, {b->notify, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0 || (fds[0].revents & POLLIN) != 0) {
        // Let the interrupting thread in.
        b->gate.Release();
        ::sched_yield();
        b->gate.Wait();
        continue;
      }
      read_changes(b);
      continue;
    }
    Slot& s = b->slots[k];
    s.signalled = false;
    s.armed = false;
    --b->armed;
    const uint32_t number = 1 + kSlots * b->index + k;
    change_handler* handler = s.handler;
    handler->add_ref();
    win32_dir* copy = s.directory->copy();
    if (copy == nullptr) {
      // The notification is dropped; the slot stays disarmed.
      handler->release();
      b->gate.Release();
      b->gate.Wait();
      continue;
    }
    ++s.count;
    copy->set_watch_number(number);
    b->gate.Release();
    handler->on_change(copy);
    handler->release();
    g_mutex.Lock();
    b->gate.Wait();
    if (copy->watch_number() == number && b->slots[k].count > 1) {
      --b->slots[k].count;
      copy->set_watch_number(0);
    }
    // Deleted under the mutex: taking it again afterwards, with the gate held, would deadlock with
    // a thread that holds the mutex and waits for the gate. Blocks that the end of the last
    // registration releases are destroyed once the mutex is let go.
    t_defer_destruction = true;
    delete copy;  // ends the registration when it was the last object to carry it
    t_defer_destruction = false;
    Block* released = t_released;
    t_released = nullptr;
    g_mutex.Unlock();
    destroy_blocks(released);
  }
  free_block(b);
  return 0;
}

}  // namespace

uint32_t watch_update(uint32_t registration, int change_handle, win32_dir* directory, change_handler* handler) {
  if (registration == 0) {
    if (change_handle < 0 || directory == nullptr || handler == nullptr) {
      if (change_handle >= 0) ::close(change_handle);
      return 0;
    }
    return add(change_handle, directory, handler);
  }
  if (change_handle < 0 && directory != nullptr && handler != nullptr) return update(registration, directory, handler);
  if (change_handle >= 0) ::close(change_handle);
  destroy_or_defer(remove(registration));
  return 0;
}

void watch_rearm(uint32_t registration) {
  Common::RecursiveMutex::ScopedLock lock(&g_mutex);
  Block* b;
  Slot* s;
  if (!locate(registration, &b, &s) || s->handle < 0 || s->armed) return;
  const bool interrupted = interrupt(b);
  s->armed = true;
  ++b->armed;
  if (s->pending) {
    s->pending = false;
    s->signalled = true;
  }
  resume(b, interrupted);
}
