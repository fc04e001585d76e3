// The system version the platform layer reports, and the one place a test may change it.
//
// Linux answers the version of an NT 6.1 system (high bit clear), so the NT variant of every
// version-dependent choice is taken. A test may inject another value, for instance one of the 9x
// family (high bit set), to reach the other variant.
#ifndef VELRUN_WINDOWS_VERSION_H_
#define VELRUN_WINDOWS_VERSION_H_

#include <cstdint>

namespace Windows {

// Low byte major version, next byte minor version, high word build (and the 9x flag in bit 31).
constexpr uint32_t kNativeVersion = 0x1DB10106;  // 6.1, build 7601
constexpr uint32_t k9xVersion = 0xC0000A04;      // 4.10, the 9x family

uint32_t GetVersion();
inline bool IsNtFamily(uint32_t version) { return version < 0x80000000u; }
inline bool IsNtFamily() { return IsNtFamily(GetVersion()); }
// Version 5.1 or later: major above 5, or major 5 with minor at least 1.
bool IsVersion51OrLater(uint32_t version);

// Makes GetVersion answer `version` until the scope ends. Tests only; not for concurrent use.
class VersionOverride {
 public:
  explicit VersionOverride(uint32_t version);
  ~VersionOverride();
  VersionOverride(const VersionOverride&) = delete;
  VersionOverride& operator=(const VersionOverride&) = delete;

 private:
  uint32_t previous_;
};

}  // namespace Windows

#endif  // VELRUN_WINDOWS_VERSION_H_
