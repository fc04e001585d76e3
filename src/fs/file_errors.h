// Errors of the file-object layer (module 4) and how failed system calls become them.
//
// A failed call becomes the operation's default module-4 error, or the translated one when its
// Win32 code is in the layer's table; the record names the call ("function") and, for calls on a
// path, the full path ("path"); the Win32 code is attached as cause.
#ifndef VELRUN_FS_FILE_ERRORS_H_
#define VELRUN_FS_FILE_ERRORS_H_

#include <cstdint>

#include "common/error.h"
#include "common/types.h"

namespace fs_error {
constexpr uint32_t kRead = 0x40001;
constexpr uint32_t kEndOfFile = 0x40002;
constexpr uint32_t kWrite = 0x40003;
constexpr uint32_t kDiskFull = 0x40004;
constexpr uint32_t kSeek = 0x40005;
constexpr uint32_t kNoMemory = 0x40006;
constexpr uint32_t kOpen = 0x40007;
constexpr uint32_t kDelete = 0x40008;
constexpr uint32_t kRename = 0x40009;
constexpr uint32_t kCreate = 0x4000A;
constexpr uint32_t kNotReady = 0x4000B;
constexpr uint32_t kReadOnly = 0x4000C;
constexpr uint32_t kCorrupted = 0x4000D;
constexpr uint32_t kNotSupported = 0x4000E;
constexpr uint32_t kCanceled = 0x4000F;
constexpr uint32_t kNotFound = 0x40011;
constexpr uint32_t kAlreadyExists = 0x40013;
constexpr uint32_t kAccessDenied = 0x40014;
constexpr uint32_t kNetworkDisconnected = 0x40015;
constexpr uint32_t kLockFailed = 0x40017;
constexpr uint32_t kRecovery = 0x4001A;
constexpr uint32_t kSecurityOpen = 0x40023;
constexpr uint32_t kStreamNotSupported = 0x40024;
constexpr uint32_t kFileChanged = 0x40026;

// Catalogue text of a module-4 code; null for a code without one.
const Common::WChar* text(uint32_t code);

// The module-4 code that a Win32 code translates to, or `default_code`.
uint32_t translate(uint32_t win32, uint32_t default_code);

// A plain module-4 error with its catalogue text.
Common::Error make(Common::LineTag tag, uint32_t code);

// A failed call: translated code, field "function", Win32 cause.
Common::Error function(Common::LineTag tag, uint32_t default_code, const char* function, uint32_t win32);
// The same with the field "path".
Common::Error function_path(Common::LineTag tag, uint32_t default_code, const char* function,
                            const Common::WString& path, uint32_t win32);

// A name the operation refuses: `code`, field "path" holding the name as given, cause ERROR_INVALID_NAME.
Common::Error invalid_name(Common::LineTag tag, uint32_t code, const Common::WChar* name);

// The Win32 code of the calling thread's errno.
uint32_t last_win32();
}  // namespace fs_error

#endif  // VELRUN_FS_FILE_ERRORS_H_
