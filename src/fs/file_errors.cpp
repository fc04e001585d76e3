#include "fs/file_errors.h"

#include <cerrno>

#include "common/message_catalogue.h"
#include "common/system_messages.h"

namespace fs_error {
namespace {

const Common::ErrorFieldsKind kFunctionErrors{{"function", Common::ErrorFieldType::kAnsi}};
const Common::ErrorFieldsKind kFunctionPathErrors{{"function", Common::ErrorFieldType::kAnsi},
                                                  {"path", Common::ErrorFieldType::kWide}};
const Common::ErrorFieldsKind kPathErrors{{"path", Common::ErrorFieldType::kWide}};

struct CodeText {
  uint32_t code;
  Common::Msg::Id text;
};

const CodeText kTexts[] = {
    {kRead, Common::Msg::FsReadError},
    {kEndOfFile, Common::Msg::FsEndOfFile},
    {kWrite, Common::Msg::FsWriteError},
    {kDiskFull, Common::Msg::FsDiskFull},
    {kSeek, Common::Msg::FsSeekError},
    {kNoMemory, Common::Msg::FsNoMemory},
    {kOpen, Common::Msg::FsOpenError},
    {kDelete, Common::Msg::FsDeleteError},
    {kRename, Common::Msg::FsRenameError},
    {kCreate, Common::Msg::FsCreateError},
    {kNotReady, Common::Msg::FsDriveNotReady},
    {kReadOnly, Common::Msg::FsReadOnly},
    {kCorrupted, Common::Msg::FsCorrupted},
    {kNotSupported, Common::Msg::FsNotSupported},
    {kCanceled, Common::Msg::FsCanceled},
    {kNotFound, Common::Msg::FsNotFound},
    {kAlreadyExists, Common::Msg::FsAlreadyExists},
    {kAccessDenied, Common::Msg::FsAccessDenied},
    {kNetworkDisconnected, Common::Msg::FsNetworkDisconnected},
    {kLockFailed, Common::Msg::FsLockFailed},
    {kRecovery, Common::Msg::FsRecoveryError},
    {kSecurityOpen, Common::Msg::FsSecurityOpenError},
    {kStreamNotSupported, Common::Msg::FsStreamNotSupported},
    {kFileChanged, Common::Msg::FsFileChanged},
};

struct Translation {
  uint32_t win32;
  uint32_t code;
};

const Translation kTranslations[] = {
    {1, kNotSupported},           // ERROR_INVALID_FUNCTION
    {1005, kNotSupported},        // ERROR_UNRECOGNIZED_VOLUME
    {2, kNotFound},               // ERROR_FILE_NOT_FOUND
    {5, kAccessDenied},           // ERROR_ACCESS_DENIED
    {32, kAccessDenied},          // ERROR_SHARING_VIOLATION
    {1326, kAccessDenied},        // ERROR_LOGON_FAILURE
    {8, kNoMemory},               // ERROR_NOT_ENOUGH_MEMORY
    {18, kEndOfFile},             // ERROR_NO_MORE_FILES
    {38, kEndOfFile},             // ERROR_HANDLE_EOF
    {19, kReadOnly},              // ERROR_WRITE_PROTECT
    {21, kNotReady},              // ERROR_NOT_READY
    {33, kLockFailed},            // ERROR_LOCK_VIOLATION
    {39, kDiskFull},              // ERROR_HANDLE_DISK_FULL
    {112, kDiskFull},             // ERROR_DISK_FULL
    {67, kNetworkDisconnected},   // ERROR_BAD_NET_NAME
    {1203, kNetworkDisconnected}, // ERROR_NO_NET_OR_BAD_PATH
    {1231, kNetworkDisconnected}, // ERROR_NETWORK_UNREACHABLE
    {1232, kNetworkDisconnected}, // ERROR_HOST_UNREACHABLE
    {123, kRename},               // ERROR_INVALID_NAME
    {183, kAlreadyExists},        // ERROR_ALREADY_EXISTS
    {1219, kAlreadyExists},       // ERROR_SESSION_CREDENTIAL_CONFLICT
    {1223, kCanceled},            // ERROR_CANCELLED
};

}  // namespace

const Common::WChar* text(uint32_t code) {
  for (const CodeText& t : kTexts)
    if (t.code == code) return Common::MessageCatalogue::Wide(t.text);
  return nullptr;
}

uint32_t translate(uint32_t win32, uint32_t default_code) {
  for (const Translation& t : kTranslations)
    if (t.win32 == win32) return t.code;
  return default_code;
}

Common::Error make(Common::LineTag tag, uint32_t code) {
  return Common::Error::CreateWithText(tag, code, text(code));
}

Common::Error function(Common::LineTag tag, uint32_t default_code, const char* function, uint32_t win32) {
  const uint32_t code = translate(win32, default_code);
  Common::Error error = Common::Error::CreateWithFields(tag, code, text(code), kFunctionErrors, {function});
  if (win32 != 0) error.AddWin32Cause(win32);
  return error;
}

Common::Error function_path(Common::LineTag tag, uint32_t default_code, const char* function,
                            const Common::WString& path, uint32_t win32) {
  const uint32_t code = translate(win32, default_code);
  Common::Error error =
      Common::Error::CreateWithFields(tag, code, text(code), kFunctionPathErrors, {function, path});
  if (win32 != 0) error.AddWin32Cause(win32);
  return error;
}

Common::Error invalid_name(Common::LineTag tag, uint32_t code, const Common::WChar* name) {
  Common::Error error = Common::Error::CreateWithFields(tag, code, text(code), kPathErrors,
                                                        {name != nullptr ? name : u""});
  error.AddWin32Cause(123);  // ERROR_INVALID_NAME
  return error;
}

uint32_t last_win32() { return Common::Win32FromErrno(errno); }

}  // namespace fs_error
