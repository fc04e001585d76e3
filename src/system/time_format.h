// Date and time texts in the user's locale: a formatter and a parser driven by the locale's date and
// time pictures ("dd/MM/yyyy", "HH:mm:ss"), so that a time written in the user's format reads back.
//
// Locale texts and formatting go through the layer object (windows/layer.h).
#ifndef VELRUN_SYSTEM_TIME_FORMAT_H_
#define VELRUN_SYSTEM_TIME_FORMAT_H_

#include <cstdint>
#include <memory>

#include "system/date_time.h"
#include "common/types.h"

namespace Common {

class TimeFormat {
 public:
  virtual ~TimeFormat() = default;
  // The text of `value`; answers its length, 0 when nothing was written.
  virtual int Format(const DateTime& value, WString& text) const = 0;
  // 0 on success, -1 on failure. Only a successful picture parse writes `value` (as UTC).
  virtual int Parse(const WString& text, DateTime& value) const = 0;
};

class TimeFormatWin : public TimeFormat {
 public:
  enum Mode : int { kDateOnly = 0, kTimeOnly = 1, kDateAndTime = 2 };

  // Date kind 0: the locale's short date picture; 1 to 3: its long date picture; any other: none.
  // The time picture is the locale's time format. Any mode but 0 and 1 means date and time.
  static std::unique_ptr<TimeFormatWin> Construct(int date_kind, int mode);
  TimeFormatWin(WString date_picture, WString time_picture, int mode);

  int Format(const DateTime& value, WString& text) const override;
  int Parse(const WString& text, DateTime& value) const override;

  const WString& DatePicture() const { return date_picture_; }
  const WString& TimePicture() const { return time_picture_; }

  // Reads `text` with one picture: 0 success, -1 the text does not match, -2 a number outside its
  // range (or too short a text for a four- or two-digit year). An empty text sets `value` to
  // 1970-01-01 00:00:00 UTC and answers -1. Fields the picture does not set keep the current UTC
  // time's; calendar fields that form no time from 1970 on answer -2 and leave `value` alone.
  static int ParsePicture(const WString& picture, const WString& text, DateTime& value);

 private:
  WString date_picture_;
  WString time_picture_;
  int mode_;
};

}  // namespace Common

#endif  // VELRUN_SYSTEM_TIME_FORMAT_H_
