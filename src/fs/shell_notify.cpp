#include "fs/shell_notify.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "fs/file_errors.h"
#include "fs/posix_path.h"
#include "fs/shell_folder.h"
#include "fs/win32_shell_dir.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/shell_notify.cpp");
constexpr uint32_t kFirstMessage = 1024;
// A child created, removed, moved, written or changed in its attributes; the folder itself removed
// or moved.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}  // namespace

struct pending_folder {
  std::string list;
  bool in_progress = false;
  uint64_t serial = 0;
};

struct shell_watch_entry {
  uint32_t message = 0;
  change_handler* handler = nullptr;  // one reference held
  std::list<pending_folder> pending;
  uint32_t count = 0;
};

// What this file changes in a shell directory.
struct shell_watch_access {
  static shell_watch_entry*& entry(win32_shell_dir* dir) { return dir->entry_; }
  static shell_watch_entry* entry(const win32_shell_dir* dir) { return dir->entry_; }
  static uint32_t& registration(win32_shell_dir* dir) { return dir->registration_; }
  static void outcome(win32_shell_dir* dir, const Common::Error& error) { dir->set_outcome(error); }
};

namespace {

using access = shell_watch_access;

struct registration_record {
  uint32_t message;
  std::string list;
  int wd;  // -1: nothing to watch (a virtual folder)
};

std::mutex g_mutex;
std::list<shell_watch_entry*> g_entries;  // sorted by message id
uint32_t g_highest = 0;
int g_notify = -1;  // the proxy's inotify instance, made once
bool g_proxy = false;
std::map<uint32_t, registration_record> g_registrations;
std::map<int, uint32_t> g_watch_counts;  // inotify watch -> registrations on it
uint32_t g_next_handle = 1;
bool g_dispatching = false;  // proxy thread only
uint64_t g_next_serial = 1;

// Takes one from an entry's count; at 0 unlinks and frees it and answers its handler, whose
// reference the caller releases after leaving the lock.
change_handler* drop_count(shell_watch_entry* entry) {
  if (--entry->count != 0) return nullptr;
  g_entries.remove(entry);
  change_handler* handler = entry->handler;
  delete entry;
  return handler;
}

void release(change_handler* handler) {
  if (handler != nullptr) handler->release();
}

shell_watch_entry* find_entry(uint32_t message) {
  for (shell_watch_entry* e : g_entries) {
    if (e->message == message) return e;
    if (e->message > message) break;
  }
  return nullptr;
}

// A changed folder for message `message` (lock held).
void queue_folder(uint32_t message, const std::string& list) {
  if (message > g_highest) return;
  shell_watch_entry* entry = find_entry(message);
  if (entry == nullptr) return;
  for (const pending_folder& p : entry->pending)
    if (shell_ids::equal(shell_ids::list(p.list), shell_ids::list(list))) return;
  entry->pending.push_back(pending_folder{list, false, g_next_serial++});
}

// Hands queued folders to their handlers until none is left (proxy thread, lock not held).
void dispatch() {
  if (g_dispatching) return;
  for (;;) {
    std::unique_lock<std::mutex> lock(g_mutex);
    shell_watch_entry* entry = nullptr;
    pending_folder* folder = nullptr;
    for (shell_watch_entry* e : g_entries) {
      for (pending_folder& p : e->pending)
        if (!p.in_progress) {
          folder = &p;
          break;
        }
      if (folder != nullptr) {
        entry = e;
        break;
      }
    }
    if (entry == nullptr) return;
    folder->in_progress = true;
    ++entry->count;
    const std::string list = folder->list;
    const uint64_t serial = folder->serial;
    lock.unlock();

    Windows::IShellFolder* desktop = shell_desktop_folder();
    Windows::IShellFolder* bound = nullptr;
    if (desktop != nullptr) {
      if (shell_ids::empty(shell_ids::list(list))) {
        bound = desktop;
        desktop = nullptr;
      } else {
        void* object = nullptr;
        if (Windows::Succeeded(Windows::bind_to_folder(desktop, shell_ids::list(list), nullptr,
                                                       Windows::IID_IShellFolder, &object)))
          bound = static_cast<Windows::IShellFolder*>(object);
      }
      if (desktop != nullptr) Windows::guarded_release(desktop);
    }
    win32_shell_dir* dir = nullptr;
    if (bound != nullptr) {
      dir = new (std::nothrow) win32_shell_dir(bound, list);
      if (dir == nullptr) Windows::guarded_release(bound);
    }
    if (dir == nullptr) {
      // The folder is gone (or memory ran out): its change is dropped, so that it does not block
      // the folder's later changes.
      lock.lock();
      for (auto it = entry->pending.begin(); it != entry->pending.end(); ++it)
        if (it->serial == serial) {
          entry->pending.erase(it);
          break;
        }
      change_handler* gone = drop_count(entry);
      lock.unlock();
      release(gone);
      continue;
    }
    access::entry(dir) = entry;  // takes over the count added above
    g_dispatching = true;
    entry->handler->on_change(dir);
    g_dispatching = false;
    delete dir;  // gives the count back
  }
}

void proxy_main(int notify) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    pollfd p{notify, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const ssize_t n = ::read(notify, buffer.data(), buffer.size());
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_IGNORED) != 0) continue;
        const bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;  // changes were lost: every folder
        for (const auto& r : g_registrations)
          if (overflow || (r.second.wd >= 0 && r.second.wd == event->wd)) queue_folder(r.second.message, r.second.list);
      }
    }
    dispatch();
  }
}

// Starts the proxy thread once (lock held); false when it cannot run.
bool start_proxy() {
  if (g_proxy) return true;
  if (g_notify < 0) g_notify = ::inotify_init1(IN_CLOEXEC);
  if (g_notify < 0) return false;
  try {
    std::thread(proxy_main, g_notify).detach();  // runs as the process until it ends
  } catch (const std::exception&) {
    return false;
  }
  g_proxy = true;
  return true;
}

// Registers a folder for `message` (lock held); the handle, or 0.
uint32_t register_folder(uint32_t message, const std::string& list, const Common::WString& path) {
  int wd = -1;
  if (!path.empty()) {
    wd = ::inotify_add_watch(g_notify, posix_path::native(path).c_str(), kWatchMask);
    if (wd < 0) return 0;
    ++g_watch_counts[wd];
  }
  const uint32_t handle = g_next_handle++;
  if (g_next_handle == 0) g_next_handle = 1;
  g_registrations[handle] = registration_record{message, list, wd};
  return handle;
}

void deregister_folder(uint32_t handle) {
  const auto it = g_registrations.find(handle);
  if (it == g_registrations.end()) return;
  const int wd = it->second.wd;
  g_registrations.erase(it);
  if (wd >= 0 && --g_watch_counts[wd] == 0) {
    g_watch_counts.erase(wd);
    ::inotify_rm_watch(g_notify, wd);
  }
}

}  // namespace

bool shell_watch(win32_shell_dir* dir, change_handler* handler) {
  shell_watch_entry*& entry = access::entry(dir);
  change_handler* gone = nullptr;
  if (entry != nullptr) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (entry->handler == handler) {
      access::outcome(dir, Common::Error());
      return true;
    }
    gone = drop_count(entry);
    entry = nullptr;
  }
  uint32_t& registration = access::registration(dir);
  if (registration != 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    deregister_folder(registration);
    registration = 0;
  }
  release(gone);
  if (handler == nullptr) {
    access::outcome(dir, Common::Error());
    return true;
  }
  const Common::WString path = dir->path();
  std::unique_lock<std::mutex> lock(g_mutex);
  if (!start_proxy()) {
    Common::Error error = fs_error::make(VELRUN_TAG(1), fs_error::kOpen);
    error.AddWin32Cause(fs_error::last_win32());
    access::outcome(dir, error);
    return false;
  }
  shell_watch_entry* found = nullptr;
  for (shell_watch_entry* e : g_entries)
    if (e->handler == handler) found = e;
  if (found == nullptr) {
    // The lowest free id from 1024: walk the sorted list to its first gap.
    uint32_t message = kFirstMessage;
    auto place = g_entries.begin();
    while (place != g_entries.end() && (*place)->message == message) {
      ++place;
      ++message;
    }
    if (place == g_entries.end() && message > g_highest) g_highest = message;
    found = new (std::nothrow) shell_watch_entry;
    if (found == nullptr) {
      access::outcome(dir, fs_error::make(VELRUN_TAG(2), fs_error::kNoMemory));
      return false;
    }
    found->message = message;
    found->handler = handler;
    handler->add_ref();
    g_entries.insert(place, found);
  }
  ++found->count;
  entry = found;
  registration = register_folder(found->message, dir->identity(), path);
  if (registration == 0) {
    Common::Error error = fs_error::make(VELRUN_TAG(3), fs_error::kOpen);
    error.AddWin32Cause(fs_error::last_win32());
    gone = drop_count(found);
    entry = nullptr;
    lock.unlock();
    release(gone);
    access::outcome(dir, error);
    return false;
  }
  lock.unlock();
  access::outcome(dir, Common::Error());
  return true;
}

void shell_rearm(win32_shell_dir* dir) {
  shell_watch_entry* entry = access::entry(dir);
  if (entry == nullptr) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = entry->pending.begin(); it != entry->pending.end(); ++it) {
    if (!shell_ids::equal(shell_ids::list(it->list), shell_ids::list(dir->identity()))) continue;
    if (it->in_progress) entry->pending.erase(it);
    return;
  }
}

uint32_t shell_watch_message_id(const win32_shell_dir* dir) {
  const shell_watch_entry* entry = access::entry(dir);
  if (entry == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  return entry->message;
}

uint32_t shell_watch_entries() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<uint32_t>(g_entries.size());
}
