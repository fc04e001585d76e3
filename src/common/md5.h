// MD5 digest (RFC 1321), used for unit hashes.
#ifndef VELRUN_COMMON_MD5_H_
#define VELRUN_COMMON_MD5_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace Common {

class Md5 {
 public:
  static constexpr size_t kDigestSize = 16;
  using Digest = std::array<uint8_t, kDigestSize>;

  Md5() { Init(); }

  void Init();
  void Update(const void* data, size_t length);
  // Writes the 16-byte digest, then clears the whole context (Init before reuse).
  void Final(uint8_t digest[kDigestSize]);

  static Digest Of(const void* data, size_t length);

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t count_;  // bytes fed so far
  uint8_t buffer_[64];
};

}  // namespace Common

#endif  // VELRUN_COMMON_MD5_H_
