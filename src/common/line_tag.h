// LineTag: the 64-bit constant that names one throw or trace site.
//
// The high word names the source file, the low word the site inside it. A file declares its
// tag once from its own path, and numbers its sites by hand, so that tags stay stable when
// unrelated lines move (tags enter the binary form of errors, and so unit bytes and hashes):
//
//   namespace { constexpr uint32_t kFileTag = Common::FileTag("common/error.cpp"); }
//   ... Common::Error::Create(VELRUN_TAG(3), code) ...
#ifndef VELRUN_COMMON_LINE_TAG_H_
#define VELRUN_COMMON_LINE_TAG_H_

#include <cstdint>

namespace Common {

using LineTag = uint64_t;

// FNV-1a of the file's path below src/.
constexpr uint32_t FileTag(const char* path) {
  uint32_t h = 2166136261u;
  for (; *path != '\0'; ++path) {
    h ^= static_cast<unsigned char>(*path);
    h *= 16777619u;
  }
  return h;
}

constexpr LineTag MakeLineTag(uint32_t file, uint32_t site) {
  return (static_cast<uint64_t>(file) << 32) | site;
}

}  // namespace Common

// Site `n` of the current file; needs a `kFileTag` in scope.
#define VELRUN_TAG(n) ::Common::MakeLineTag(kFileTag, (n))

#endif  // VELRUN_COMMON_LINE_TAG_H_
