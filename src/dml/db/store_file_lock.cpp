#include "dml/db/store_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/system_messages.h"
#include "common/text.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/store_file_lock.cpp");

using FileId = std::pair<dev_t, ino_t>;

// The bytes of the name locks: far past any data SQLite writes or locks.
constexpr off_t kNameBase = off_t{1} << 62;
constexpr off_t kNameRange = off_t{1} << 40;
// Taken for the moment between looking for other names and locking one's own.
constexpr off_t kGuardByte = kNameBase - 1;
// Another opener holds the guard for two system calls; this bounds the wait for it.
constexpr auto kGuardWait = std::chrono::seconds(5);

// The files this process has claimed. Another claim of one in this process is decided here, before
// a descriptor of the file is opened: closing that descriptor would drop the POSIX locks that the
// claimers' SQLite handles hold on the same file.
struct Claim {
  int descriptor;
  std::string name;
  bool exclusive;
  int holders;
};

std::mutex& ClaimsLock() {
  static std::mutex lock;
  return lock;
}
std::map<FileId, Claim>& Claims() {
  static std::map<FileId, Claim>* claims = new std::map<FileId, Claim>;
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

// The name SQLite gives an existing file: absolute, symbolic links and dot segments resolved.
std::string ResolvedName(const std::string& file) {
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (resolved == nullptr) return file;
  std::string name(resolved);
  std::free(resolved);
  return name;
}

off_t NameByte(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return kNameBase + static_cast<off_t>(hash % static_cast<uint64_t>(kNameRange));
}

int LockRange(int descriptor, int command, short type, off_t start, off_t length, struct flock* found = nullptr) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int result;
  do {
    result = ::fcntl(descriptor, command, &lock);
  } while (result != 0 && errno == EINTR);
  if (found != nullptr) *found = lock;
  return result;
}

// Whether another process holds a lock in [start, start + length).
bool Locked(int descriptor, off_t start, off_t length, int& err) {
  if (length <= 0) return false;
  struct flock found;
  if (LockRange(descriptor, F_OFD_GETLK, F_WRLCK, start, length, &found) != 0) {
    err = errno;
    return false;
  }
  return found.l_type != F_UNLCK;
}

// The shared claim of `name` across processes: refused while another name holds the file.
void ClaimName(int descriptor, const std::string& name, const Common::WString& path) {
  const auto give_up = std::chrono::steady_clock::now() + kGuardWait;
  while (LockRange(descriptor, F_OFD_SETLK, F_WRLCK, kGuardByte, 1) != 0) {
    const int err = errno;
    if ((err != EAGAIN && err != EACCES) || std::chrono::steady_clock::now() > give_up)
      throw LockFailed(VELRUN_TAG(7), path, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const off_t own = NameByte(name);
  int err = 0;
  const bool other = Locked(descriptor, kNameBase, own - kNameBase, err) ||
                     Locked(descriptor, own + 1, kNameBase + kNameRange - own - 1, err);
  if (!other && err == 0 && LockRange(descriptor, F_OFD_SETLK, F_RDLCK, own, 1) != 0) err = errno;
  LockRange(descriptor, F_OFD_SETLK, F_UNLCK, kGuardByte, 1);
  if (other) throw AlreadyOpen(VELRUN_TAG(8), path);
  if (err != 0) throw LockFailed(VELRUN_TAG(9), path, err);
}

}  // namespace

std::unique_ptr<StoreFileLock> StoreFileLock::Acquire(const Common::WString& path, Mode mode) {
  const std::string file = Common::ToUtf8(path);
  const bool exclusive = mode == Mode::kExclusive;
  std::lock_guard<std::mutex> hold(ClaimsLock());
  struct stat before;
  if (::stat(file.c_str(), &before) == 0) {
    auto found = Claims().find(FileId(before.st_dev, before.st_ino));
    if (found != Claims().end()) {
      Claim& claim = found->second;
      if (exclusive || claim.exclusive || claim.name != ResolvedName(file)) throw AlreadyOpen(VELRUN_TAG(1), path);
      ++claim.holders;
      return std::unique_ptr<StoreFileLock>(new StoreFileLock(found->first));
    }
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
  // open rather than dropping the claimers' locks.
  if (Claims().count(id) != 0) throw AlreadyOpen(VELRUN_TAG(4), path);
  // A lock on the open file description; another process's claim refuses this one at once.
  int result;
  do {
    result = ::flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int err = errno;
    ::close(descriptor);
    if (err == EWOULDBLOCK) throw AlreadyOpen(VELRUN_TAG(5), path);
    throw LockFailed(VELRUN_TAG(6), path, err);
  }
  const std::string name = ResolvedName(file);
  if (!exclusive) {
    try {
      ClaimName(descriptor, name, path);
    } catch (...) {
      ::close(descriptor);
      throw;
    }
  }
  Claims().emplace(id, Claim{descriptor, name, exclusive, 1});
  return std::unique_ptr<StoreFileLock>(new StoreFileLock(id));
}

StoreFileLock::~StoreFileLock() {
  std::lock_guard<std::mutex> hold(ClaimsLock());
  auto found = Claims().find(file_);
  if (found == Claims().end() || --found->second.holders > 0) return;
  ::close(found->second.descriptor);
  Claims().erase(found);
}

}  // namespace Dml
