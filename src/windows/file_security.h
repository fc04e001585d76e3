// The security of a file as one byte blob: read from one path, carried in control requests, written
// to another path.
//
// The blob is four records in the order DACL, GROUP, OWNER, SACL, each a 32-bit little-endian length
// and that many bytes. Here the DACL record holds the file's POSIX access list (the
// "system.posix_acl_access" extended attribute) or, when it has none, its mode bits as a 32-bit
// little-endian value; GROUP and OWNER hold the SID texts S-1-22-2-<gid> and S-1-22-1-<uid> in UTF-16
// without a NUL; SACL stays empty (there is no system access list).
#ifndef VELRUN_WINDOWS_FILE_SECURITY_H_
#define VELRUN_WINDOWS_FILE_SECURITY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"

namespace Windows {

class file_security_snapshot {
 public:
  enum kind : uint32_t { owner = 1, group = 2, dacl = 4, sacl = 8 };
  static constexpr size_t part_count = 4;

  struct part {
    uint32_t kind;
    std::vector<uint8_t> descriptor;  // empty: nothing to carry
  };

  // Four empty parts.
  file_security_snapshot();

  // Fills every part that can be read from the file; a part that cannot be read stays empty.
  bool read(const Common::WChar* path);
  // The same from an open descriptor: the entry it was opened on, whatever its name points at by then.
  bool read(int fd);
  // A new blob owned by the caller; answers its size (16 plus the parts' lengths).
  uint32_t serialize(std::unique_ptr<uint8_t[]>& blob) const;
  // Fills the parts from a blob. A blob shorter than its four lengths say is refused: false, and the
  // snapshot is left empty.
  bool deserialize(const uint8_t* blob, size_t size);
  // Writes every non-empty part to the file; answers 0, or the Win32 code of the first part that could
  // not be written (the others are still tried).
  uint32_t apply(const Common::WChar* path) const;
  // The same through an open descriptor (fchmod, fsetxattr, fchown): the entry it was opened on is
  // the one changed, whatever its name points at by then.
  uint32_t apply(int fd) const;

  const part& get(size_t index) const { return parts_[index]; }

 private:
  void clear();

  part parts_[part_count];
};

}  // namespace Windows

#endif  // VELRUN_WINDOWS_FILE_SECURITY_H_
