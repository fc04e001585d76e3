#include "pycommon/text_helpers.h"

#include <cerrno>
#include <memory>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "fs/file_object.h"
#include "fs/path_functions.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {

Common::WString EscapeSingleQuoted(const Common::WString& text) {
  Common::WString out;
  out.reserve(text.size() + 2);
  for (Common::WChar c : text) {
    if (c == u'\\' || c == u'\'') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace PyBind

namespace PyCommon {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pycommon/text_helpers.cpp");

const Common::ErrorFieldsKind kEncodeErrors{{"from", Common::ErrorFieldType::kAnsi},
                                            {"to", Common::ErrorFieldType::kAnsi}};
const Common::ErrorFieldsKind kFopenErrors{{"filename", Common::ErrorFieldType::kWide},
                                           {"code", Common::ErrorFieldType::kNumber}};

}  // namespace

std::string Utf16ToUtf8OrThrow(const Common::WString& text) {
  std::string out;
  if (!Common::Utf16ToUtf8(out, text.data(), text.size()))
    throw Common::Error::CreateWithFields(VELRUN_TAG(1), kErrorStringEncode,
                                          Common::MessageCatalogue::Wide(Common::Msg::PyStringEncodeFailed),
                                          kEncodeErrors, {"utf16", "utf8"});
  return out;
}

StdFileHandle::~StdFileHandle() {
  if (stream_ != nullptr) std::fclose(stream_);
}

std::FILE* OpenStdFile(const Common::WString& path, const char* mode) {
  std::FILE* stream = std::fopen(Common::ToUtf8(path).c_str(), mode);
  if (stream == nullptr) {
    const int err = errno;
    throw Common::Error::CreateWithFields(VELRUN_TAG(2), kErrorFopen,
                                          Common::MessageCatalogue::Wide(Common::Msg::PyFopenFailed), kFopenErrors,
                                          {path, static_cast<uint64_t>(err)});
  }
  return stream;
}

Common::WideStringTriple ResolveFilePath(const Common::WString& path) {
  try {
    const Common::WChar* rest = path.c_str();
    std::unique_ptr<i_dir> dir(open_dir_of_path(&rest));
    ensure_exists(dir.get());
    Common::WideStringTriple triple;
    triple.directory = dir->path() != nullptr ? Common::WString(dir->path()) : Common::WString();
    triple.file_name = rest;
    triple.full_path = triple.directory + triple.file_name;
    return triple;
  } catch (const Common::Error& cause) {
    Common::Error error = Common::Error::CreateWithText(
        VELRUN_TAG(3), kErrorStatDirectory, PyBind::FormatMessage(Common::Msg::PyStatDirectoryFailed, {path}));
    error.SetCause(cause);
    throw error;
  }
}

}  // namespace PyCommon
