// A claim of one store file, held while the object lives, taken before SQLite opens the file.
//
// SQLite names a file's write-ahead log and its index after the name the file was opened by: two
// names of one file (a hard link; a symbolic link or dot segments SQLite resolves alike) would give
// it two logs, and writers through both corrupt it. So the claim follows the file (its device and
// inode), not its name:
// - an exclusive claim admits one opener, whatever the name. Stores that keep what they know of a
//   file in memory (the second schema's id registry) take it, since two writers would hand out
//   colliding ids;
// - a shared claim admits any number of openers through one name (symbolic links and dot segments
//   resolved, as SQLite resolves them), in this process and others, and refuses another name.
// Across processes an exclusive claim is an exclusive `flock` on the file, a shared one a shared
// `flock` and a read lock (an open-file-description lock) at a byte far past any data, chosen by
// the name's hash: a lock at another such byte is another name. The kernel drops the claims of a
// process that dies. A missing file is created empty (SQLite makes a database of an empty file).
#ifndef VELRUN_DML_DB_STORE_FILE_LOCK_H_
#define VELRUN_DML_DB_STORE_FILE_LOCK_H_

#include <sys/types.h>

#include <memory>
#include <utility>

#include "common/types.h"

namespace Dml {

class StoreFileLock : public Common::NonCopyable {
 public:
  enum class Mode { kExclusive, kShared };

  // Claims the store file `path`. Throws 0xFC0001 "Store file '{0}' is already open." when a claim
  // the mode does not admit holds it, and 0xFC0001 "Store file '{0}' cannot be locked." (with the
  // system error as its cause) when the file cannot be opened or locked.
  static std::unique_ptr<StoreFileLock> Acquire(const Common::WString& path, Mode mode = Mode::kExclusive);
  // The last claim of the file in this process closes its descriptor: to be destroyed only after
  // every SQLite handle of the file is closed, since closing any descriptor of a file drops the
  // process's POSIX locks on it.
  ~StoreFileLock();

 private:
  explicit StoreFileLock(std::pair<dev_t, ino_t> file) : file_(file) {}

  const std::pair<dev_t, ino_t> file_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_STORE_FILE_LOCK_H_
