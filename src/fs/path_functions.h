// Path functions: plain paths turned into directory and file objects relative to the current
// directory captured at the first use of `open_current_dir`, and the layer's small process-wide
// settings. Unlike the objects' sticky errors, these functions throw
// Common::Error; the wrapping ones put their own module-0x25E error (field "path") on top of the
// error they caught.
#ifndef VELRUN_FS_PATH_FUNCTIONS_H_
#define VELRUN_FS_PATH_FUNCTIONS_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/types.h"

class i_dir;
class si_file;

namespace path_error {
constexpr uint32_t kStatDirectoryOfFile = 0x025E0004;  // "Cannot stat directory of file."
constexpr uint32_t kLoadXmlFile = 0x025E0007;          // "Cannot load XML file."
constexpr uint32_t kCreateFile = 0x025E000B;           // "Cannot create file."

// `code` with the catalogue text `text` and the field "path", caused by `cause`.
Common::Error wrap(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& path,
                   const Common::Error& cause);
}  // namespace path_error

// The directory part of *path, opened from the captured current directory; *path is advanced to
// its last component. Throws the root's error. The caller owns the result.
i_dir* open_dir_of_path(const Common::WChar** path);

// Throws the directory's error when it does not exist (or cannot be read), else nothing.
void ensure_exists(i_dir* dir);

// The normalised directory holding the file `path`, twice. Throws 0x025E0004.
std::pair<Common::WString, Common::WString> directory_of_file(const Common::WString& path);

// Opens an existing file for reading; `full_path` receives the full path as far as it was built.
// Throws 0x025E000B. The caller owns the file.
si_file* open_file_by_path(const Common::WString& path, Common::WString& full_path);

// Makes `dir` exist with every missing ancestor. Failures stay in the directories' errors (the
// first failure in `dir` or the ancestor whose creation failed); nothing is thrown.
void ensure_directory(i_dir* dir);

// The full path of the module's own file, read on first use and kept.
const Common::WChar* module_file_path();

// Called when access to a location is denied; a true answer asks for a retry.
using access_denied_handler_fn = bool (*)(i_dir* directory, const Common::WChar* text);

// With `process_wide` the process value is replaced and the previous one returned; otherwise the
// calling thread's override is replaced and its previous override (null for none) returned.
access_denied_handler_fn set_access_denied_handler(access_denied_handler_fn handler, bool process_wide);
// The calling thread's override when it has one, else the process value (null: none).
access_denied_handler_fn access_denied_handler();

// The window interactive prompts belong to, as the access-denied handler: a process value and
// per-thread overrides.
void* set_owner_window(void* window, bool process_wide);
void* owner_window();

#endif  // VELRUN_FS_PATH_FUNCTIONS_H_
