// Security identifiers: their binary layout, their text form ("S-1-5-32-544") and the identifiers of
// Unix users and groups (S-1-22-1-<uid>, S-1-22-2-<gid>).
//
// Functions report failure the Win32 way: false or null with the thread's last-error value set.
#ifndef VELRUN_WINDOWS_SID_H_
#define VELRUN_WINDOWS_SID_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/types.h"
#include "windows/win32_types.h"

namespace Windows {

// A SID in its binary layout: revision (1), count of sub-authorities, the 6-byte identifier authority
// (most significant byte first), then the sub-authorities as 32-bit values.
using PSID = void*;

constexpr uint8_t kSidRevision = 1;
constexpr size_t kMaxSubAuthorities = 15;
// Longest text form: 183 characters; callers give buffers of this many characters.
constexpr size_t kSidTextBufferLength = 256;

// Allocates a SID of `count` (at most 8) sub-authorities; release it with FreeSid.
BOOL AllocateAndInitializeSid(const BYTE authority[6], BYTE count, DWORD s0, DWORD s1, DWORD s2, DWORD s3,
                              DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid);
void FreeSid(PSID sid);
BOOL IsValidSid(const void* sid);
DWORD GetLengthSid(const void* sid);

// A SID in a buffer the caller owns (released with array delete).
using SidBuffer = std::unique_ptr<uint8_t[]>;
SidBuffer CopySid(const void* sid);
SidBuffer MakeSid(uint64_t authority, std::initializer_list<uint32_t> sub_authorities);
SidBuffer UnixUserSid(uint32_t uid);
SidBuffer UnixGroupSid(uint32_t gid);
// The uid or gid a S-1-22-1-n or S-1-22-2-n stands for.
bool SidToUnixUser(const void* sid, uint32_t& uid);
bool SidToUnixGroup(const void* sid, uint32_t& gid);

// Writes the text form with its NUL into `buffer` (at least kSidTextBufferLength characters). A null
// buffer or an invalid SID gives false with ERROR_INVALID_PARAMETER.
bool SidToText(Common::WChar* buffer, const void* sid);
Common::WString SidText(const void* sid);  // empty for an invalid SID
// "S-" and up to ten numbers in C notation (decimal, 0x hexadecimal, leading-0 octal): the revision
// (must be 1), the authority (low 48 bits) and up to eight sub-authorities (low 32 bits each); text
// after them is ignored. Null with ERROR_INVALID_PARAMETER when it does not read; release with FreeSid.
PSID TextToSid(const Common::WChar* text);

}  // namespace Windows

#endif  // VELRUN_WINDOWS_SID_H_
