// Tells cheaply whether a hive may have changed: readers of settings keep what they read until it
// answers yes. An inotify watch on the hive folder sees every write to the hive's file and its log,
// by this process or another, so a question costs one read of the watch. Where no watch can be set
// (no folder yet, no inotify instance left), and when a watch starts, it compares the hive's
// change stamps instead.
#ifndef VELRUN_WINDOWS_HIVE_WATCH_H_
#define VELRUN_WINDOWS_HIVE_WATCH_H_

#include <cstdint>
#include <string>

#include "windows/registry_store.h"

namespace Windows {
namespace RegistryStore {

// Not thread-safe: its user serializes the calls.
class HiveWatch {
 public:
  explicit HiveWatch(Hive hive);
  ~HiveWatch();
  HiveWatch(const HiveWatch&) = delete;
  HiveWatch& operator=(const HiveWatch&) = delete;

  // True on the first call and whenever the hive may have changed since the previous call: every
  // commit to the hive that ended before this call began is reported by it or an earlier call.
  // Also true after the registry folder changed (VELRUN_REGISTRY_DIR) and in a forked child's
  // first call.
  bool Changed();

 private:
  void Watch(const std::string& dir);
  // Reads the pending events: true when one may tell a change; a lost watch is dropped.
  bool Drain();
  void Drop();

  Hive hive_;
  std::string file_;  // the hive's file name, and with "-wal" its log
  std::string log_;
  int fd_ = -1;       // the inotify instance, or -1
  bool watching_ = false;
  std::string dir_;   // the folder watched
  uint64_t dir_inode_ = 0;
  uint64_t dir_device_ = 0;
  uint64_t generation_ = 0;  // of forks, when `fd_` was made
  ChangeStamp stamp_;  // taken when no watch ran, or when the watch started
};

}  // namespace RegistryStore
}  // namespace Windows

#endif  // VELRUN_WINDOWS_HIVE_WATCH_H_
