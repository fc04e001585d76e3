#include "data/time_literal.h"

#include <cstdio>

namespace Data {

std::string FormatTimeLiteral(const Common::DateTime& local, const Common::DateTime& utc) {
  int offset = static_cast<int>(local.GetHour()) - static_cast<int>(utc.GetHour());
  if (offset < -12) offset += 24;
  if (offset > 12) offset -= 24;
  char text[64];
  if (offset != 0) {
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%+05d", local.GetYear(), local.GetMonth(),
                  local.GetDay(), local.GetHour(), local.GetMinute(), local.GetSecond(), local.GetMilliseconds(),
                  offset * 100);
  } else {
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", local.GetYear(), local.GetMonth(),
                  local.GetDay(), local.GetHour(), local.GetMinute(), local.GetSecond(), local.GetMilliseconds());
  }
  return text;
}

std::string CurrentTimeLiteral() {
  const Common::DateTime local = Common::DateTime::NowLocal();
  return FormatTimeLiteral(local, local.ToUtc());
}

}  // namespace Data
