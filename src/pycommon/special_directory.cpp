#include "pycommon/special_directory.h"

#include <memory>
#include <string>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "fs/file_errors.h"
#include "fs/win32_dir.h"
#include "fs/winnt_dir.h"
#include "pycommon/error_codes.h"

namespace PyCommon {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pycommon/special_directory.cpp");

// The layer's error for the folder, or the empty error with its path.
Common::Error ResolveSpecialDirectory(int id, Common::WString& path) {
  std::unique_ptr<winnt_dir> root(open_current_dir());
  if (root == nullptr) return fs_error::make(VELRUN_TAG(1), fs_error::kNoMemory);
  std::unique_ptr<i_dir> folder(root->open_special(id));
  if (folder == nullptr) return root->failed() ? root->error() : fs_error::make(VELRUN_TAG(2), fs_error::kOpen);
  // Listing proves that the folder exists and can be read; an empty one lists to its end at once.
  std::unique_ptr<i_dir::iterator> entries(folder->list());
  if (folder->failed()) return folder->error();
  if (entries == nullptr) return fs_error::make(VELRUN_TAG(3), fs_error::kOpen);
  if (entries->failed() && entries->error().GetCode() != fs_error::kEndOfFile) return entries->error();
  path = folder->path();
  return Common::Error();
}

// The folder as scripts name it (the fs scope's callable), else its id.
Common::WString FolderName(int id) {
  switch (id) {
    case 143:
      return u"APPDATA_COMMON";
    case 144:
      return u"APPDATA_USER";
    case 145:
      return u"APPDATA_USER_LOCAL";
    case 149:
      return u"TEMP_DIRECTORY";
    default:
      return Common::WidenBytes(std::to_string(id));
  }
}

}  // namespace

Common::WString SpecialDirectoryPath(int id) {
  Common::WString path;
  if (Common::Error cause = ResolveSpecialDirectory(id, path)) {
    Common::Error error = Common::Error::CreateWithText(
        VELRUN_TAG(4), kErrorSpecialDirectory,
        Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::PySpecialDirectoryFailed), FolderName(id),
                           special_dir_path(id)));
    error.SetCause(cause);
    throw error;
  }
  return path;
}

}  // namespace PyCommon
