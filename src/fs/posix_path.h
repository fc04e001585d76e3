// Paths of the POSIX directories: normalisation against a directory, and the Win32 code of texts
// in Windows form, which name features this platform does not have.
//
// A directory path is absolute and ends with '/'; "/" is the computer root. Only '/' separates;
// names compare case-sensitively, byte for byte in their UTF-8 form.
#ifndef VELRUN_FS_POSIX_PATH_H_
#define VELRUN_FS_POSIX_PATH_H_

#include <cstdint>
#include <string>

#include "common/types.h"

namespace posix_path {

// Win32 code for a name in Windows form, 0 for a POSIX name: a drive path (a letter and ':'
// followed by a separator or the end) answers ERROR_INVALID_DRIVE, a server path
// (\\server\share) ERROR_BAD_NET_NAME, a volume or device path ERROR_NOT_SUPPORTED, and a text
// the Windows normaliser refuses ERROR_INVALID_NAME.
uint32_t windows_form_error(const Common::WChar* name);

// Normalises `name` against the directory path `base` ("." and empty components dropped, ".."
// removes one, never above "/"). On success `out` ends with '/'. Fails for an empty name or a
// name in Windows form.
bool normalise(Common::WStringView base, const Common::WChar* name, Common::WString* out);

// The path of an entry: a normalised path without its final '/' ("/" stays "/").
Common::WString entry_path(Common::WStringView normalised);

// One component: not empty, no '/', not "." or "..".
bool valid_name(const Common::WChar* name);

// Relation of directory paths: 0 same, 1 `other` inside `self`, 2 unrelated.
int relation(Common::WStringView self, Common::WStringView other);

// UTF-8 form for system calls.
std::string native(Common::WStringView path);

}  // namespace posix_path

#endif  // VELRUN_FS_POSIX_PATH_H_
