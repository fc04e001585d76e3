#include "dml/db/store_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_messages.h"
#include "common/text.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/store_file_lock.cpp");

Common::Error LockFailed(Common::LineTag tag, const Common::WString& path, int err) {
  Common::Error error = MakeError(tag, ErrorCode::kGeneral, Common::Msg::DmlStoreFileLockFailed, path);
  error.AddWin32CauseAt(tag, Common::Win32FromErrno(err));
  return error;
}

}  // namespace

Common::WString StoreFileLock::SideFilePath(const Common::WString& path) { return path + u"-lock"; }

std::unique_ptr<StoreFileLock> StoreFileLock::Acquire(const Common::WString& path) {
  const std::string side = Common::ToUtf8(SideFilePath(path));
  int descriptor;
  do {
    descriptor = ::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw LockFailed(VELRUN_TAG(1), path, errno);
  // A lock on the open file description: a second open of the side file in this process is
  // refused as another process's would be.
  int result;
  do {
    result = ::flock(descriptor, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int err = errno;
    ::close(descriptor);
    if (err == EWOULDBLOCK) {
      throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlStoreFileAlreadyOpen, path);
    }
    throw LockFailed(VELRUN_TAG(3), path, err);
  }
  return std::unique_ptr<StoreFileLock>(new StoreFileLock(descriptor));
}

StoreFileLock::~StoreFileLock() { ::close(descriptor_); }

}  // namespace Dml
