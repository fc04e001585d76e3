// Text and file helpers shared by the bindings and the service scopes; no Python inside.
#ifndef VELRUN_PYCOMMON_TEXT_HELPERS_H_
#define VELRUN_PYCOMMON_TEXT_HELPERS_H_

#include <cstdio>
#include <string>

#include "common/types.h"

namespace Common {

// A file's full path, its directory (ending with the separator) and its name, in this order.
struct WideStringTriple {
  WString full_path;
  WString directory;
  WString file_name;
};

}  // namespace Common

namespace PyBind {

// Backslashes doubled, then a backslash before every apostrophe, so the text fits between single
// quotes in Python source.
Common::WString EscapeSingleQuoted(const Common::WString& text);

}  // namespace PyBind

namespace PyCommon {

// UTF-8 of `text` (surrogate pairs joined); throws 0x023E0001 (from "utf16", to "utf8") should the
// conversion fail.
std::string Utf16ToUtf8OrThrow(const Common::WString& text);

// Owns one C stream and closes it when destroyed.
class StdFileHandle {
 public:
  explicit StdFileHandle(std::FILE* stream = nullptr) : stream_(stream) {}
  StdFileHandle(const StdFileHandle&) = delete;
  StdFileHandle& operator=(const StdFileHandle&) = delete;
  ~StdFileHandle();

  std::FILE* get() const { return stream_; }

 private:
  std::FILE* stream_;
};

// Opens `path` with `mode` (such as "rb"); throws 0x023D0017 with "filename" = path and "code" =
// errno when the file cannot be opened. The caller owns the stream.
std::FILE* OpenStdFile(const Common::WString& path, const char* mode);

// The directory of `path` (relative to the process's current directory when the path is relative)
// opened through the file-object layer, and the file name that remains. Throws 0x023E000B
// "Cannot stat directory of specified file: '<path>'." with the layer's error as cause when the
// directory cannot be opened or does not exist. The file itself need not exist.
Common::WideStringTriple ResolveFilePath(const Common::WString& path);

}  // namespace PyCommon

#endif  // VELRUN_PYCOMMON_TEXT_HELPERS_H_
