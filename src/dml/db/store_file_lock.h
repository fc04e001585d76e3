// An exclusive claim of one store file by one opener: an flock on the store file itself, held while
// the object lives. The claim follows the file, not its name: a hard link, a symbolic link or
// another spelling of the path reaches the same claim. A second opener, in this process or another,
// fails at once; the kernel drops the claim of a process that dies. A missing file is created
// empty (SQLite makes a database of an empty file).
//
// Stores that keep what they know of a file in memory (the second schema's id registry) claim
// their file this way, since two writers would hand out colliding ids.
#ifndef VELRUN_DML_DB_STORE_FILE_LOCK_H_
#define VELRUN_DML_DB_STORE_FILE_LOCK_H_

#include <sys/types.h>

#include <memory>

#include "common/types.h"

namespace Dml {

class StoreFileLock : public Common::NonCopyable {
 public:
  // Claims the store file `path`. Throws 0xFC0001 "Store file '{0}' is already open." when another
  // claim holds it, and 0xFC0001 "Store file '{0}' cannot be locked." (with the system error as
  // its cause) when the file cannot be opened or locked.
  static std::unique_ptr<StoreFileLock> Acquire(const Common::WString& path);
  // Closes the descriptor: to be destroyed only after every SQLite handle of the file is closed,
  // since closing any descriptor of a file drops the process's POSIX locks on it.
  ~StoreFileLock();

 private:
  StoreFileLock(int descriptor, dev_t device, ino_t inode) : descriptor_(descriptor), device_(device), inode_(inode) {}

  const int descriptor_;
  const dev_t device_;
  const ino_t inode_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_STORE_FILE_LOCK_H_
