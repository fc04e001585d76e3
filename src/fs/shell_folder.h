// The shell namespace of this platform, behind the shell-object interfaces of windows/shell_calls.h.
//
// The desktop is the home folder. Beside the home folder's entries it holds the computer folder
// (named by its class-id parsing name), which holds one drive, "/". Any folder is reached by parsing
// its absolute path in the desktop: [computer, "/", component, ...].
//
// Item id lists keep their byte form: items of a 16-bit little-endian count (its own two bytes
// included) followed by one name in the file system's bytes, and a 16-bit 0 at the end.
#ifndef VELRUN_FS_SHELL_FOLDER_H_
#define VELRUN_FS_SHELL_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"
#include "fs/win32_dir.h"
#include "windows/shell_calls.h"

namespace shell_ids {

using Windows::ITEMIDLIST;

// Bytes of a list with its terminator.
size_t size(const ITEMIDLIST* list);
// A list's bytes (terminator included) as a byte string; an empty list for null.
std::string bytes(const ITEMIDLIST* list);
inline const ITEMIDLIST* list(const std::string& bytes) {
  return reinterpret_cast<const ITEMIDLIST*>(bytes.data());
}
// True for a list of no items.
bool empty(const ITEMIDLIST* list);
// The offset of the last item (0 for an empty list).
size_t last_item(const ITEMIDLIST* list);
// The list without its last item, terminated.
std::string parent(const ITEMIDLIST* list);
// The last item and a terminator.
std::string last(const ITEMIDLIST* list);
// `a` without its terminator, then `b`.
std::string join(const std::string& a, const ITEMIDLIST* b);
// A copy of `bytes` from the shell allocator; null when it gives nothing.
ITEMIDLIST* clone(const std::string& bytes);
// The shell's equality test of two absolute lists.
bool equal(const ITEMIDLIST* a, const ITEMIDLIST* b);

}  // namespace shell_ids

// What this platform's folders answer beside IShellFolder: entry data and link targets. Asked for
// through QueryInterface, where the shell offers IShellFolder2.
class shell_item_details : public Windows::IUnknown {
 public:
  static const Windows::IID iid;

  // The entry data of a relative item, as the listings of the file layer give it.
  virtual bool find_data_of(const Windows::ITEMIDLIST* item, find_data* out) = 0;
  // The file-system path of a relative item without a final '/'; empty for virtual folders.
  virtual Common::WString path_of(const Windows::ITEMIDLIST* item) = 0;
  // The target of a symbolic link: the stored text, or (`resolved`) the final path; empty when the
  // item is no link or the target cannot be read.
  virtual Common::WString link_target(const Windows::ITEMIDLIST* item, bool resolved) = 0;

 protected:
  ~shell_item_details() = default;
};

// The parsing name of the computer folder.
extern const Common::WChar kComputerParsingName[];

// The desktop folder with one reference for the caller; null when the home folder is unknown.
Windows::IShellFolder* shell_desktop_folder();

#endif  // VELRUN_FS_SHELL_FOLDER_H_
