// The error family of the data layer (module 0x0129) and the builders of its errors.
//
// SQLite's own code and message travel only as the innermost cause of these errors.
#ifndef VELRUN_DATA_ERRORS_H_
#define VELRUN_DATA_ERRORS_H_

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/types.h"

struct sqlite3;

namespace Data {

enum ErrorCode : uint32_t {
  kErrorNotFound = 0x01290000,          // set or command definition not found, script not implemented
  kErrorCannotConvert = 0x01290002,     // a value cannot be converted for binding
  kErrorParameterRange = 0x01290003,    // parameter index out of range
  kErrorCannotExecute = 0x01290004,     // a step failed
  kErrorParameterNotFound = 0x01290005,
  kErrorSqliteInternal = 0x01290006,    // any other failure of a binder
  kErrorColumnNotFound = 0x01290007,
  kErrorColumnRange = 0x01290008,
  kErrorFieldRead = 0x01290009,         // a column holds another storage class, or unreadable text
  kErrorInvalidConversion = 0x0129000A, // text that is not UTF-8
  kErrorCannotOpen = 0x0129000B,
  kErrorConnectionClosed = 0x0129000C,
  kErrorCannotPrepare = 0x0129000D,
  kErrorCannotClose = 0x0129000E,
  kErrorInvalidGuid = 0x01290010,
  kErrorUsingDatabase = 0x01290011,     // middle link of a step failure, naming the file
  kErrorLogHeld = 0x01290012,           // a write gave up on a log a reader holds past its bound
};

namespace Errors {

// 0x01290000 with a "TraceLevel" field: "Set '<name>' not found.", "Command definition '<name>' not
// found." (level 1) and "Data::Connection::ExecuteScript is not implemented" (level 4).
Common::Error SetNotFound(Common::LineTag tag, const std::string& name);
Common::Error CommandNotFound(Common::LineTag tag, const std::string& name);
Common::Error ScriptNotImplemented(Common::LineTag tag);
// 0x01290010 "Invalid guid format", "TraceLevel" 1.
Common::Error InvalidGuid(Common::LineTag tag);

// A text without placeholders: 0x01290002, 0x0129000A, 0x0129000C, 0x0129000E.
Common::Error Plain(Common::LineTag tag, ErrorCode code);
// One placeholder filled with a number: 0x01290003, 0x01290006 (signed), 0x01290008, 0x01290009
// (unsigned).
Common::Error WithNumber(Common::LineTag tag, ErrorCode code, int64_t number);
// One placeholder filled with a narrow name (widened byte by byte): 0x01290005, 0x01290007.
Common::Error WithName(Common::LineTag tag, ErrorCode code, const char* name);
// "Statement '<sql>' cannot be executed/prepared. Error code: <code>." (0x01290004, 0x0129000D).
Common::Error WithStatement(Common::LineTag tag, ErrorCode code, const char* sql, int result);
// "Cannot open database '<path>'. Error code: <code>." (0x0129000B).
Common::Error CannotOpen(Common::LineTag tag, const Common::WString& path, int result);
// "An error occured while using database '<path>'." (0x01290011).
Common::Error UsingDatabase(Common::LineTag tag, const Common::WString& path);
// "The write-ahead log of '<path>' holds <bytes> bytes ... past its bound of <limit> bytes ..."
// (0x01290012).
Common::Error LogHeld(Common::LineTag tag, const Common::WString& path, int64_t bytes, int64_t limit);
// SQLite's own error of `handle`: its extended code and its message, as a narrow text.
Common::Error FromSqlite(Common::LineTag tag, sqlite3* handle);

}  // namespace Errors
}  // namespace Data

#endif  // VELRUN_DATA_ERRORS_H_
