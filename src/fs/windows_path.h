// Windows path rules as pure functions: the normaliser, roots, relations between paths, the name
// rule and the long-path prefix.
//
// The directories of this layer work on POSIX paths; these rules classify and normalise texts in
// drive (C:\dir\) or UNC (\\server\share\) form, which the POSIX directories answer with the error
// of the missing feature (fs/posix_path.h).
//
// Normalised form: the empty string is the computer root; a drive path is an upper-case letter,
// ':' and '\' and then components each followed by '\'; a server path starts with two '\'; a
// volume or device path keeps the prefix "\\?\". Names compare without regard to case.
#ifndef VELRUN_FS_WINDOWS_PATH_H_
#define VELRUN_FS_WINDOWS_PATH_H_

#include <cstddef>

#include "common/types.h"

namespace windows_path {

// '/' and '\'.
inline bool is_separator(Common::WChar c) { return c == u'/' || c == u'\\'; }

// Length of the root of a normalised path: 0 for at most 2 characters, 3 for a drive path,
// else up to and including the third '\' from the second character on (0 when there is none).
size_t root_length(Common::WStringView path);

// Normalises `name` against the normalised directory `base`. On success `out` is the full path
// ending in '\' (or in ':' plus a stream name when `allow_stream` and the name names a stream).
bool normalise(Common::WStringView base, const Common::WChar* name, bool allow_stream, Common::WString* out);

// Case-insensitive comparison of `count` units (simple upper-casing of Latin-1 letters).
bool names_equal(const Common::WChar* a, const Common::WChar* b, size_t count);

// Relation of normalised directory paths: 0 same, 1 `other` inside `self`, 2 unrelated.
int relation(Common::WStringView self, Common::WStringView other);

// One component: not empty, none of the characters 1-31 " * / : < > ? \ |, and at least one
// character other than ' ' and '.'.
bool valid_name(const Common::WChar* name);

// The long-path form handed to the system: "\\?\UNC\" for a server path, "\\?\" for a drive
// path, unchanged for a path that has the prefix already. `full` has no final '\'.
Common::WString long_path(Common::WStringView full);

}  // namespace windows_path

#endif  // VELRUN_FS_WINDOWS_PATH_H_
