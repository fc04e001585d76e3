// Stand-ins of the Win32 time calls: the system clock, calendar fields and file times, and the
// conversions between UTC and local time through the C library's time zone (TZ, tzdata).
#ifndef VELRUN_WINDOWS_API_TIME_H_
#define VELRUN_WINDOWS_API_TIME_H_

#include <cstdint>

#include "windows/win32_types.h"

namespace Windows {
namespace Api {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ull;

void GetSystemTime(SYSTEMTIME* time);
// Fails (FALSE, ERROR_INVALID_PARAMETER) for fields outside a calendar date of the years 1601 to
// 30827 with a valid time of day; the day of week is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* file_time);
// Fails for values of 2^63 and above; fills the day of week.
BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* time);
// The time-zone argument must be null: the process's time zone is used.
BOOL SystemTimeToTzSpecificLocalTime(const void* time_zone, const SYSTEMTIME* universal, SYSTEMTIME* local);
BOOL TzSpecificLocalTimeToSystemTime(const void* time_zone, const SYSTEMTIME* local, SYSTEMTIME* universal);
// Whole seconds since 1970 that fit 32 bits: fails before 1970 and from 2106 on.
BOOLEAN RtlTimeToSecondsSince1970(const int64_t* time, ULONG* seconds);
void RtlSecondsSince1970ToTime(ULONG seconds, int64_t* time);

}  // namespace Api
}  // namespace Windows

#endif  // VELRUN_WINDOWS_API_TIME_H_
