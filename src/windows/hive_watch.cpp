#include "windows/hive_watch.h"

#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Windows {
namespace RegistryStore {
namespace {

// A forked child shares its parent's inotify instance: what the child read, the parent would miss.
// The child makes its own.
std::atomic<uint64_t> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

uint64_t ForkGeneration() {
  static const int registered = pthread_atfork(nullptr, nullptr, CountFork);
  (void)registered;
  return g_forks.load(std::memory_order_relaxed);
}

// A commit writes the log (or, without it, the file); a file replaced or removed shows in the
// folder. The index file ("-shm") is written through memory by readers too and is left out, as are
// attribute changes (every connection that opens the files may set their owner).
constexpr uint32_t kEvents =
    IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The folder itself went away, or events were lost.
constexpr uint32_t kLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

HiveWatch::HiveWatch(Hive hive) : hive_(hive), file_(HiveFileName(hive)), log_(file_ + "-wal") {}

HiveWatch::~HiveWatch() { Drop(); }

bool HiveWatch::Changed() {
  const std::string dir = Directory();
  const uint64_t generation = ForkGeneration();
  if (generation != generation_) {
    Drop();
    generation_ = generation;
  }
  // The folder named now must be the one watched: a folder removed may report it late, and one
  // made anew under the name (or under a renamed parent) is another.
  struct stat now_dir;
  if (watching_ && (dir != dir_ || ::stat(dir.c_str(), &now_dir) != 0 || now_dir.st_ino != dir_inode_ ||
                    now_dir.st_dev != dir_device_))
    Drop();
  if (watching_) return Drain();
  // Once watching, the watch sees every later commit; the stamp tells of those before.
  Watch(dir);
  const ChangeStamp now = TakeChangeStamp(hive_);
  const bool changed = now != stamp_;
  stamp_ = now;
  return changed;
}

void HiveWatch::Watch(const std::string& dir) {
  if (dir.empty()) return;
  struct stat before, after;
  if (::stat(dir.c_str(), &before) != 0) return;
  if (fd_ == -1) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ == -1) return;
  const int watch = inotify_add_watch(fd_, dir.c_str(), kEvents);
  if (watch == -1) return;
  if (::stat(dir.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_dev != before.st_dev) {
    Drop();  // replaced meanwhile: which one is watched is unknown
    return;
  }
  dir_ = dir;
  dir_inode_ = after.st_ino;
  dir_device_ = after.st_dev;
  watching_ = true;
}

bool HiveWatch::Drain() {
  alignas(struct inotify_event) char buffer[4096];
  bool changed = false;
  bool lost = false;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0 && errno != EAGAIN) lost = true;
      break;
    }
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      if ((event->mask & kLost) != 0) lost = true;
      if (event->len != 0 && !changed) {
        const char* name = event->name;
        changed = std::strcmp(name, file_.c_str()) == 0 || std::strcmp(name, log_.c_str()) == 0;
      }
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  if (!lost) return changed;
  Drop();  // the next call watches anew
  return true;
}

void HiveWatch::Drop() {
  if (fd_ != -1) ::close(fd_);
  fd_ = -1;
  watching_ = false;
}

}  // namespace RegistryStore
}  // namespace Windows
