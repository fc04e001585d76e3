#include "windows/api_time.h"

#include <time.h>

#include <cerrno>

#include "common/system_messages.h"
#include "windows/last_error.h"

namespace Windows {
namespace Api {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMillisecond = 10000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDays = 134774;

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (the civil-from-days algorithm, inverted).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool ValidFields(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
         t.wMilliseconds < 1000;
}

// Seconds since 1970 of the fields (valid fields only).
int64_t UnixSeconds(const SYSTEMTIME& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

void FieldsFromUnix(int64_t seconds, WORD milliseconds, SYSTEMTIME& t) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
  t.wHour = static_cast<WORD>(rest / 3600);
  t.wMinute = static_cast<WORD>(rest / 60 % 60);
  t.wSecond = static_cast<WORD>(rest % 60);
  t.wMilliseconds = milliseconds;
}

BOOL Fail(uint32_t code) {
  SetLastError(code);
  return kFalse;
}

}  // namespace

void GetSystemTime(SYSTEMTIME* time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  FieldsFromUnix(now.tv_sec, static_cast<WORD>(now.tv_nsec / 1000000), *time);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* file_time) {
  if (time == nullptr || file_time == nullptr || !ValidFields(*time)) return Fail(Common::Win32::kInvalidParameter);
  const int64_t seconds = UnixSeconds(*time) + kEpochDays * 86400;
  *file_time = MakeFileTime(static_cast<uint64_t>(seconds * kTicksPerSecond + time->wMilliseconds * kTicksPerMillisecond));
  return kTrue;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, SYSTEMTIME* time) {
  if (file_time == nullptr || time == nullptr) return Fail(Common::Win32::kInvalidParameter);
  const uint64_t value = FileTimeValue(*file_time);
  if (value >= 0x8000000000000000ull) return Fail(Common::Win32::kInvalidParameter);
  const int64_t ticks = static_cast<int64_t>(value);
  FieldsFromUnix(ticks / kTicksPerSecond - kEpochDays * 86400,
                 static_cast<WORD>(ticks % kTicksPerSecond / kTicksPerMillisecond), *time);
  return kTrue;
}

BOOL SystemTimeToTzSpecificLocalTime(const void* time_zone, const SYSTEMTIME* universal, SYSTEMTIME* local) {
  if (time_zone != nullptr || universal == nullptr || local == nullptr || !ValidFields(*universal))
    return Fail(Common::Win32::kInvalidParameter);
  const time_t seconds = static_cast<time_t>(UnixSeconds(*universal));
  struct tm fields;
  if (localtime_r(&seconds, &fields) == nullptr) return Fail(Common::Win32::kInvalidParameter);
  const int64_t local_seconds =
      DaysFromCivil(fields.tm_year + 1900, static_cast<unsigned>(fields.tm_mon + 1), static_cast<unsigned>(fields.tm_mday)) *
          86400 +
      fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
  SYSTEMTIME out;
  FieldsFromUnix(local_seconds, universal->wMilliseconds, out);
  if (!ValidFields(out)) return Fail(Common::Win32::kInvalidParameter);
  *local = out;
  return kTrue;
}

BOOL TzSpecificLocalTimeToSystemTime(const void* time_zone, const SYSTEMTIME* local, SYSTEMTIME* universal) {
  if (time_zone != nullptr || local == nullptr || universal == nullptr || !ValidFields(*local))
    return Fail(Common::Win32::kInvalidParameter);
  struct tm fields = {};
  fields.tm_year = local->wYear - 1900;
  fields.tm_mon = local->wMonth - 1;
  fields.tm_mday = local->wDay;
  fields.tm_hour = local->wHour;
  fields.tm_min = local->wMinute;
  fields.tm_sec = local->wSecond;
  fields.tm_isdst = -1;
  errno = 0;
  const time_t seconds = mktime(&fields);
  if (seconds == static_cast<time_t>(-1) && errno != 0) return Fail(Common::Win32::kInvalidParameter);
  SYSTEMTIME out;
  FieldsFromUnix(seconds, local->wMilliseconds, out);
  if (!ValidFields(out)) return Fail(Common::Win32::kInvalidParameter);
  *universal = out;
  return kTrue;
}

BOOLEAN RtlTimeToSecondsSince1970(const int64_t* time, ULONG* seconds) {
  const int64_t since = (*time - static_cast<int64_t>(kFileTimeEpochOffset)) / kTicksPerSecond;
  if (*time < static_cast<int64_t>(kFileTimeEpochOffset) || since > 0xFFFFFFFFll) return 0;
  *seconds = static_cast<ULONG>(since);
  return 1;
}

void RtlSecondsSince1970ToTime(ULONG seconds, int64_t* time) {
  *time = static_cast<int64_t>(seconds) * kTicksPerSecond + static_cast<int64_t>(kFileTimeEpochOffset);
}

}  // namespace Api
}  // namespace Windows
