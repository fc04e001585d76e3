#include "dml/db/store_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "common/system_messages.h"
#include "common/text.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/store_file_lock.cpp");

using FileId = std::pair<dev_t, ino_t>;

// The files this process has claimed. A second claim in this process is refused from here, before
// a descriptor of the file is opened: closing that descriptor would drop the POSIX locks that the
// first claimer's SQLite handles hold on the same file.
std::mutex& ClaimsLock() {
  static std::mutex lock;
  return lock;
}
std::set<FileId>& Claims() {
  static std::set<FileId>* claims = new std::set<FileId>;
  return *claims;
}

Common::Error LockFailed(Common::LineTag tag, const Common::WString& path, int err) {
  Common::Error error = MakeError(tag, ErrorCode::kGeneral, Common::Msg::DmlStoreFileLockFailed, path);
  error.AddWin32CauseAt(tag, Common::Win32FromErrno(err));
  return error;
}

Common::Error AlreadyOpen(Common::LineTag tag, const Common::WString& path) {
  return MakeError(tag, ErrorCode::kGeneral, Common::Msg::DmlStoreFileAlreadyOpen, path);
}

}  // namespace

std::unique_ptr<StoreFileLock> StoreFileLock::Acquire(const Common::WString& path) {
  const std::string file = Common::ToUtf8(path);
  std::lock_guard<std::mutex> hold(ClaimsLock());
  struct stat before;
  if (::stat(file.c_str(), &before) == 0 && Claims().count(FileId(before.st_dev, before.st_ino)) != 0) {
    throw AlreadyOpen(VELRUN_TAG(1), path);
  }
  int descriptor;
  do {
    descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw LockFailed(VELRUN_TAG(2), path, errno);
  struct stat opened;
  if (::fstat(descriptor, &opened) != 0) {
    const int err = errno;
    ::close(descriptor);
    throw LockFailed(VELRUN_TAG(3), path, err);
  }
  const FileId id(opened.st_dev, opened.st_ino);
  // The name was moved onto a claimed file between the two looks: refused, and the descriptor left
  // open rather than dropping the claimer's locks.
  if (Claims().count(id) != 0) throw AlreadyOpen(VELRUN_TAG(4), path);
  // A lock on the open file description; another process's claim refuses this one at once.
  int result;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int err = errno;
    ::close(descriptor);
    if (err == EWOULDBLOCK) throw AlreadyOpen(VELRUN_TAG(5), path);
    throw LockFailed(VELRUN_TAG(6), path, err);
  }
  Claims().insert(id);
  return std::unique_ptr<StoreFileLock>(new StoreFileLock(descriptor, id.first, id.second));
}

StoreFileLock::~StoreFileLock() {
  std::lock_guard<std::mutex> hold(ClaimsLock());
  Claims().erase(FileId(device_, inode_));
  ::close(descriptor_);
}

}  // namespace Dml
