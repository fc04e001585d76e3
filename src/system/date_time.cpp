#include "system/date_time.h"

#include "windows/api_time.h"

namespace Common {
namespace {

using Windows::FILETIME;
using Windows::SYSTEMTIME;

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kEpochSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01

bool FileTimeOf(const DateTime& value, uint64_t& ticks) {
  FILETIME ft;
  if (!value.IsValid() || !Windows::Api::SystemTimeToFileTime(&value.GetFields(), &ft)) return false;
  ticks = Windows::FileTimeValue(ft);
  return true;
}

}  // namespace

DateTime DateTime::Invalid(Kind kind) {
  DateTime value;
  value.kind_ = kind;
  return value;
}

DateTime DateTime::NowUtc() {
  SYSTEMTIME now;
  Windows::Api::GetSystemTime(&now);
  return DateTime(now, kUtc);
}

DateTime DateTime::NowLocal() { return NowUtc().ToLocal(); }

DateTime DateTime::ToLocal() const {
  if (!valid_) return Invalid(kLocal);
  if (kind_ == kLocal) return *this;
  SYSTEMTIME local;
  if (!Windows::Api::SystemTimeToTzSpecificLocalTime(nullptr, &fields_, &local)) return Invalid(kLocal);
  return DateTime(local, kLocal);
}

DateTime DateTime::ToUtc() const {
  if (!valid_) return Invalid(kUtc);
  if (kind_ == kUtc) return *this;
  SYSTEMTIME utc;
  if (!Windows::Api::TzSpecificLocalTimeToSystemTime(nullptr, &fields_, &utc)) return Invalid(kUtc);
  return DateTime(utc, kUtc);
}

int64_t DateTime::MillisecondsBetween(const DateTime& a, const DateTime& b) {
  if (!a.IsValid() || !b.IsValid()) return 0;
  const DateTime other = a.GetKind() == b.GetKind() ? b : (a.GetKind() == kLocal ? b.ToLocal() : b.ToUtc());
  uint64_t first = 0;
  uint64_t second = 0;
  if (!FileTimeOf(a, first) || !FileTimeOf(other, second)) return 0;
  return (static_cast<int64_t>(first) - static_cast<int64_t>(second)) / 10000;
}

bool SecondsFromCalendar(const SYSTEMTIME& utc, uint64_t& seconds) {
  seconds = DateTime::kNoSeconds;
  FILETIME ft;
  if (!Windows::Api::SystemTimeToFileTime(&utc, &ft)) return false;
  const int64_t ticks = static_cast<int64_t>(Windows::FileTimeValue(ft));
  Windows::ULONG short_seconds = 0;
  if (Windows::Api::RtlTimeToSecondsSince1970(&ticks, &short_seconds)) {
    seconds = short_seconds;
    return true;
  }
  // Outside the 32-bit range: before 1970 there are no seconds, from 2106 on they are counted here.
  const int64_t since = (ticks - static_cast<int64_t>(Windows::Api::kFileTimeEpochOffset)) /
                        static_cast<int64_t>(kTicksPerSecond);
  if (since <= 0) return false;
  seconds = static_cast<uint64_t>(since);
  return true;
}

uint64_t DateTime::ToSecondsSince1970() const {
  if (!valid_) return 0;
  const DateTime utc = ToUtc();
  if (!utc.IsValid()) return 0;
  uint64_t seconds = 0;
  return SecondsFromCalendar(utc.fields_, seconds) ? seconds : 0;
}

DateTime DateTime::FromSecondsSince1970(uint64_t seconds) {
  int64_t ticks = 0;
  if (seconds <= 0xFFFFFFFFull) {
    Windows::Api::RtlSecondsSince1970ToTime(static_cast<Windows::ULONG>(seconds), &ticks);
  } else {
    // Beyond 32 bits the seconds are counted whole rather than cut to their low 32 bits.
    if (seconds > static_cast<uint64_t>(INT64_MAX) / kTicksPerSecond - kEpochSeconds) return Invalid(kUtc);
    ticks = static_cast<int64_t>((seconds + kEpochSeconds) * kTicksPerSecond);
  }
  const FILETIME ft = Windows::MakeFileTime(static_cast<uint64_t>(ticks));
  SYSTEMTIME fields;
  if (!Windows::Api::FileTimeToSystemTime(&ft, &fields) || fields.wYear > 30827) return Invalid(kUtc);
  return DateTime(fields, kUtc);
}

}  // namespace Common
