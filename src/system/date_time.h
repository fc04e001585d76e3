// Common::DateTime: a calendar time tagged local or UTC, with a valid flag.
//
// Conversions report failure through invalid values or 0 and never throw. An invalid value has all
// calendar fields 0; the default value is invalid and local.
#ifndef VELRUN_SYSTEM_DATE_TIME_H_
#define VELRUN_SYSTEM_DATE_TIME_H_

#include <cstdint>

#include "windows/win32_types.h"

namespace Common {

class DateTime {
 public:
  enum Kind : uint32_t { kLocal = 1, kUtc = 2 };
  // Seconds since 1970 of a calendar time that has none.
  static constexpr uint64_t kNoSeconds = ~uint64_t{0};

  DateTime() = default;
  // A valid value of the given fields (the caller vouches for them).
  DateTime(const Windows::SYSTEMTIME& fields, Kind kind) : fields_(fields), kind_(kind), valid_(true) {}
  static DateTime Invalid(Kind kind);

  // The current time as local time; invalid local when the time zone conversion fails.
  static DateTime NowLocal();
  static DateTime NowUtc();

  DateTime ToLocal() const;
  DateTime ToUtc() const;
  // (a - b) in milliseconds, b taken in a's kind first; 0 when either is invalid or has no file time.
  static int64_t MillisecondsBetween(const DateTime& a, const DateTime& b);
  // 0 when invalid, when the conversion to UTC fails, or before 1970.
  uint64_t ToSecondsSince1970() const;
  // A valid UTC value, or invalid UTC when the seconds form no calendar time (beyond the year 30827).
  static DateTime FromSecondsSince1970(uint64_t seconds);

  Kind GetKind() const { return static_cast<Kind>(kind_); }
  bool IsValid() const { return valid_; }
  const Windows::SYSTEMTIME& GetFields() const { return fields_; }
  uint16_t GetYear() const { return fields_.wYear; }
  uint16_t GetMonth() const { return fields_.wMonth; }
  uint16_t GetDayOfWeek() const { return fields_.wDayOfWeek; }
  uint16_t GetDay() const { return fields_.wDay; }
  uint16_t GetHour() const { return fields_.wHour; }
  uint16_t GetMinute() const { return fields_.wMinute; }
  uint16_t GetSecond() const { return fields_.wSecond; }
  uint16_t GetMilliseconds() const { return fields_.wMilliseconds; }

 private:
  Windows::SYSTEMTIME fields_ = {};
  uint32_t kind_ = kLocal;
  bool valid_ = false;
};

// Seconds since 1970 of UTC calendar fields; false (and kNoSeconds) when they have none.
bool SecondsFromCalendar(const Windows::SYSTEMTIME& utc, uint64_t& seconds);

}  // namespace Common

#endif  // VELRUN_SYSTEM_DATE_TIME_H_
