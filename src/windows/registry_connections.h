// Open SQLite connections of the hive files, kept between registry sessions of this process so that
// a session costs no opening of its file.
//
// A kept connection goes to one session at a time, and only while its file is still the one on disk
// (same device, inode, size and change times: a file replaced, or rewritten by anything but SQLite,
// is opened afresh) and only in the process that opened it (a connection must not cross fork).
// Reading and writing connections are kept apart: a reading connection never commits, so its data
// version moves with every commit to the file, whoever made it.
#ifndef VELRUN_WINDOWS_REGISTRY_CONNECTIONS_H_
#define VELRUN_WINDOWS_REGISTRY_CONNECTIONS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

struct sqlite3;

namespace Windows {
namespace RegistryStore {

// What tells one state of a file on disk from another.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;

  static FileIdentity Of(const struct stat& st);
  bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && modified_ns == other.modified_ns &&
           changed_ns == other.changed_ns;
  }
};

struct KeptConnection {
  sqlite3* db = nullptr;
  std::string path;
  bool write = false;
  // Different for every connection this process opens.
  uint64_t serial = 0;
  FileIdentity file;
  pid_t owner = 0;
};

// Takes a kept connection to `path` for `write` whose file is `file`; false when there is none.
// Kept connections to an older state of the file are closed on the way.
bool TakeConnection(const std::string& path, bool write, const FileIdentity& file, KeptConnection& out);
// Keeps a connection that ended its transaction; past a few, the longest idle ones are closed.
void KeepConnection(KeptConnection connection);
uint64_t NextConnectionSerial();

}  // namespace RegistryStore
}  // namespace Windows

#endif  // VELRUN_WINDOWS_REGISTRY_CONNECTIONS_H_
