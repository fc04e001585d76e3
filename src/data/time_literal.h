// The time stamp that starts each line of the checkpoint log: the local time with its offset from
// UTC in whole hours ("2015-02-11T10:05:03.007+0300"), or "Z" when the offset is 0.
#ifndef VELRUN_DATA_TIME_LITERAL_H_
#define VELRUN_DATA_TIME_LITERAL_H_

#include <string>

#include "system/date_time.h"

namespace Data {

// `local` and `utc` are the same instant. The offset is the hour of the one minus the hour of the
// other, brought into -12..12; minutes of a zone's offset are not seen.
std::string FormatTimeLiteral(const Common::DateTime& local, const Common::DateTime& utc);
// The current time.
std::string CurrentTimeLiteral();

}  // namespace Data

#endif  // VELRUN_DATA_TIME_LITERAL_H_
