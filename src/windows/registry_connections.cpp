#include "windows/registry_connections.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace Windows {
namespace RegistryStore {
namespace {

// Enough for the four hives read and written by a few threads at once.
constexpr size_t kMostKept = 12;

struct Kept {
  std::mutex mutex;
  std::deque<KeptConnection> idle;  // the most recently kept last
};

Kept& TheKept() {
  static Kept* kept = new Kept();  // outlives every static destructor
  return *kept;
}

void CloseAll(std::vector<sqlite3*>& doomed) {
  for (sqlite3* db : doomed) sqlite3_close_v2(db);
  doomed.clear();
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified_ns = Nanoseconds(st.st_mtim);
  identity.changed_ns = Nanoseconds(st.st_ctim);
  return identity;
}

bool TakeConnection(const std::string& path, bool write, const FileIdentity& file, KeptConnection& out) {
  const pid_t self = getpid();
  std::vector<sqlite3*> doomed;
  bool found = false;
  {
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> hold(kept.mutex);
    for (auto it = kept.idle.end(); it != kept.idle.begin();) {
      --it;
      if (it->owner != self) {
        // Inherited through fork: the parent still uses the connection, so it is left, not closed.
        it = kept.idle.erase(it);
        continue;
      }
      if (it->path != path || it->write != write) continue;
      if (!(it->file == file)) {
        doomed.push_back(it->db);
        it = kept.idle.erase(it);
      } else if (!found) {
        out = std::move(*it);
        it = kept.idle.erase(it);
        found = true;
      }
    }
  }
  CloseAll(doomed);
  return found;
}

void KeepConnection(KeptConnection connection) {
  std::vector<sqlite3*> doomed;
  {
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> hold(kept.mutex);
    kept.idle.push_back(std::move(connection));
    while (kept.idle.size() > kMostKept) {
      if (kept.idle.front().owner == getpid()) doomed.push_back(kept.idle.front().db);
      kept.idle.pop_front();
    }
  }
  CloseAll(doomed);
}

uint64_t NextConnectionSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace RegistryStore
}  // namespace Windows
