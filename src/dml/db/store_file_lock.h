// An exclusive claim of one store file by one opener: an flock on the side file "<file>-lock" next
// to the store file, held while the object lives. A second opener, in this process or another,
// fails at once; the kernel drops the claim of a process that dies. The side file is created when
// missing and never removed.
//
// Stores that keep what they know of a file in memory (the second schema's id registry) claim
// their file this way, since two writers would hand out colliding ids.
#ifndef VELRUN_DML_DB_STORE_FILE_LOCK_H_
#define VELRUN_DML_DB_STORE_FILE_LOCK_H_

#include <memory>

#include "common/types.h"

namespace Dml {

class StoreFileLock : public Common::NonCopyable {
 public:
  // Claims the store file `path`. Throws 0xFC0001 "Store file '{0}' is already open." when another
  // claim holds it, and 0xFC0001 "Store file '{0}' cannot be locked." (with the system error as
  // its cause) when the side file cannot be opened or locked.
  static std::unique_ptr<StoreFileLock> Acquire(const Common::WString& path);
  ~StoreFileLock();

  // "<path>-lock".
  static Common::WString SideFilePath(const Common::WString& path);

 private:
  explicit StoreFileLock(int descriptor) : descriptor_(descriptor) {}

  const int descriptor_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_STORE_FILE_LOCK_H_
