// Texts of operating-system error values, and the mapping of errno to Win32 codes.
//
// Win32 codes stay the currency of the platform layer: errno values are mapped to the nearest
// Win32 code, and the text of a Win32 code comes from strerror of the errno it stands for.
#ifndef VELRUN_COMMON_SYSTEM_MESSAGES_H_
#define VELRUN_COMMON_SYSTEM_MESSAGES_H_

#include <cstdint>

#include "common/types.h"

namespace Common {

// Win32 error codes named by the system.
namespace Win32 {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kInvalidDrive = 15;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kLockViolation = 33;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kBadNetName = 67;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kCallNotImplemented = 120;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kBadPathname = 161;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kFilenameTooLong = 206;
constexpr uint32_t kFileTooLarge = 223;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kDirectory = 267;
constexpr uint32_t kOperationAborted = 995;
constexpr uint32_t kIoPending = 997;
constexpr uint32_t kInvalidFlags = 1004;
constexpr uint32_t kNoToken = 1008;
constexpr uint32_t kBadDb = 1009;
constexpr uint32_t kRegistryIoFailed = 1016;
constexpr uint32_t kKeyDeleted = 1018;
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kCancelled = 1223;
constexpr uint32_t kConnectionRefused = 1225;
constexpr uint32_t kNotFound = 1168;
constexpr uint32_t kNotAllAssigned = 1300;
constexpr uint32_t kNoSuchPrivilege = 1313;
constexpr uint32_t kNoneMapped = 1332;
constexpr uint32_t kNotConnected = 2250;
}  // namespace Win32

// Nearest Win32 code of an errno value (ERROR_GEN_FAILURE 31 when none is closer).
uint32_t Win32FromErrno(int err);
// errno that a Win32 code stands for, or 0.
int ErrnoFromWin32(uint32_t code);

// Text of a system record's value: an HRESULT (a Win32 code as 0x8007xxxx) or an NTSTATUS
// flagged with 0x10000000. Carriage returns removed, one final line feed removed, and a final "."
// removed from a one-line text. Empty when no text is known.
WString SystemMessageText(uint32_t value);

}  // namespace Common

#endif  // VELRUN_COMMON_SYSTEM_MESSAGES_H_
