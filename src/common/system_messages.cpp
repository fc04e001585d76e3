#include "common/system_messages.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"

namespace Common {
namespace {

struct ErrnoMapping {
  int err;
  uint32_t win32;
};

// One table both ways; for the reverse direction the first row of a Win32 code wins.
const ErrnoMapping kErrnoMap[] = {
    {ENOENT, Win32::kFileNotFound},      {ENOTDIR, Win32::kPathNotFound},
    {EMFILE, Win32::kTooManyOpenFiles},  {ENFILE, Win32::kTooManyOpenFiles},
    {EACCES, Win32::kAccessDenied},      {EPERM, Win32::kAccessDenied},
    {EBADF, Win32::kInvalidHandle},      {ENOMEM, Win32::kNotEnoughMemory},
    {EROFS, Win32::kWriteProtect},       {EBUSY, Win32::kBusy},
    {EAGAIN, Win32::kLockViolation},     {ENOSYS, Win32::kNotSupported},
    {EOPNOTSUPP, Win32::kNotSupported},  {EEXIST, Win32::kAlreadyExists},
    {EINVAL, Win32::kInvalidParameter},  {EPIPE, Win32::kBrokenPipe},
    {ENOSPC, Win32::kDiskFull},          {ENAMETOOLONG, Win32::kFilenameTooLong},
    {ENOTEMPTY, Win32::kDirNotEmpty},    {EISDIR, Win32::kDirectory},
    {ECANCELED, Win32::kOperationAborted}, {ETIMEDOUT, Win32::kTimeout},
    {ECONNREFUSED, Win32::kConnectionRefused}, {EILSEQ, Win32::kInvalidData},
    {EIO, 1117 /* ERROR_IO_DEVICE */},   {EXDEV, 17 /* ERROR_NOT_SAME_DEVICE */},
    {EDQUOT, Win32::kDiskFull},          {ETXTBSY, Win32::kSharingViolation},
    {EFBIG, Win32::kFileTooLarge},       {ELOOP, 1921 /* ERROR_CANT_RESOLVE_FILENAME */},
    {EMLINK, 1142 /* ERROR_TOO_MANY_LINKS */},
};

// Win32 codes whose text strerror does not give.
struct CodeText {
  uint32_t code;
  const char* text;
};

const CodeText kWin32Texts[] = {
    {Win32::kSuccess, "The operation completed successfully."},
    {Win32::kInvalidFunction, "Incorrect function."},
    {Win32::kPathNotFound, "The system cannot find the path specified."},
    {Win32::kInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {Win32::kInsufficientBuffer, "The data area passed to a system call is too small."},
    {Win32::kHandleEof, "Reached the end of the file."},
    {Win32::kMoreData, "More data is available."},
    {Win32::kNoMoreItems, "No more data is available."},
    {Win32::kIoPending, "Overlapped I/O operation is in progress."},
    {Win32::kNoToken, "An attempt was made to reference a token that does not exist."},
    {Win32::kCancelled, "The operation was canceled by the user."},
    {Win32::kNotFound, "Element not found."},
    {Win32::kSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {Win32::kFileExists, "The file exists."},
    {Win32::kGenFailure, "A device attached to the system is not functioning."},
    {Win32::kCallNotImplemented, "This function is not supported on this system."},
    {Win32::kProcNotFound, "The specified procedure could not be found."},
    {Win32::kBadPathname, "The specified path is invalid."},
    {Win32::kInvalidFlags, "Invalid flags."},
    {Win32::kBadDb, "The configuration registry database is corrupt."},
    {Win32::kRegistryIoFailed,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, "
     "or write out, or flush, one of the files that contain the system's image of the registry."},
    {Win32::kKeyDeleted, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {Win32::kNotAllAssigned, "Not all privileges or groups referenced are assigned to the caller."},
    {Win32::kNoSuchPrivilege, "A specified privilege does not exist."},
    {Win32::kNoneMapped, "No mapping between account names and security IDs was done."},
    {Win32::kNotConnected, "This network connection does not exist."},
    {Win32::kInvalidDrive, "The system cannot find the drive specified."},
    {Win32::kBadNetName, "The network name cannot be found."},
};

// NTSTATUS values the system names.
const CodeText kNtStatusTexts[] = {
    {0xC0000022, "{Access Denied}\r\nA process has requested access to an object, but has not been granted those access rights."},
    {0xC0000034, "Object Name not found."},
    {0xC000000D, "An invalid parameter was passed to a service or function."},
    {0xC0000017, "{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is available to complete the specified operation."},
    {0xC00000BB, "The request is not supported."},
    {0xC0000120, "The I/O request was canceled."},
};

std::string Trim(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '.' && out.find('\n') == std::string::npos) out.pop_back();
  return out;
}

std::string Win32Text(uint32_t code) {
  for (const CodeText& t : kWin32Texts)
    if (t.code == code) return t.text;
  int err = ErrnoFromWin32(code);
  if (err == 0) return std::string();
  char buffer[256];
  const char* text = strerror_r(err, buffer, sizeof(buffer));  // GNU form
  std::string out = text != nullptr ? text : "";
  if (!out.empty()) out += '.';
  return out;
}

}  // namespace

uint32_t Win32FromErrno(int err) {
  for (const ErrnoMapping& m : kErrnoMap)
    if (m.err == err) return m.win32;
  return 31;  // ERROR_GEN_FAILURE
}

int ErrnoFromWin32(uint32_t code) {
  for (const ErrnoMapping& m : kErrnoMap)
    if (m.win32 == code) return m.err;
  return 0;
}

WString SystemMessageText(uint32_t value) {
  std::string text;
  if ((value & 0xFFFF0000u) == 0x80070000u) {
    text = Win32Text(value & 0xFFFF);
  } else if (static_cast<int32_t>(value) >= 0 && (value & 0xFFFF0000u) == 0) {
    text = Win32Text(value);
  } else if ((value & kNtStatusFlag) != 0) {
    const uint32_t status = value & ~kNtStatusFlag;
    for (const CodeText& t : kNtStatusTexts)
      if (t.code == status) text = t.text;
  }
  return WidenBytes(Trim(text));
}

}  // namespace Common
