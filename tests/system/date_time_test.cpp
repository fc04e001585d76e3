// Dates and times: seconds since 1970, local and UTC, and the picture formatter and parser.
#include "system/date_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "system/time_format.h"
#include "windows/api_locale.h"
#include "windows/layer.h"
#include "windows/version.h"

namespace {

using Common::DateTime;
using Common::TimeFormatWin;
using Common::WString;
using Windows::SYSTEMTIME;

SYSTEMTIME Fields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<Windows::WORD>(year);
  t.wMonth = static_cast<Windows::WORD>(month);
  t.wDay = static_cast<Windows::WORD>(day);
  t.wHour = static_cast<Windows::WORD>(hour);
  t.wMinute = static_cast<Windows::WORD>(minute);
  t.wSecond = static_cast<Windows::WORD>(second);
  t.wMilliseconds = static_cast<Windows::WORD>(ms);
  return t;
}

// A fixed time zone and English locale texts for every test here.
class DateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_tz_ = tz != nullptr ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    Windows::Api::SetUserLocale(Windows::Api::EnglishLocale());
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    Windows::Api::SetUserLocale(nullptr);
  }

  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(DateTest, SecondsSince1970) {
  const struct {
    SYSTEMTIME utc;
    uint64_t seconds;
  } kCases[] = {
      {Fields(1970, 1, 1), 0},
      {Fields(1970, 1, 1, 0, 0, 1), 1},
      {Fields(1969, 12, 31, 23, 59, 59), 0},           // before 1970: none
      {Fields(2024, 2, 29, 12, 30, 15, 999), 1709209815},
      {Fields(2106, 2, 7, 6, 28, 15), 4294967295u},
      {Fields(2106, 2, 7, 6, 28, 16), 4294967296u},    // beyond 32 bits
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DateTime(c.utc, DateTime::kUtc).ToSecondsSince1970(), c.seconds) << c.utc.wYear;
    if (c.seconds == 0 && c.utc.wYear != 1970) continue;
    const DateTime back = DateTime::FromSecondsSince1970(c.seconds);
    ASSERT_TRUE(back.IsValid());
    EXPECT_EQ(back.GetKind(), DateTime::kUtc);
    EXPECT_EQ(back.GetYear(), c.utc.wYear);
    EXPECT_EQ(back.GetSecond(), c.utc.wSecond);
    EXPECT_EQ(back.GetMilliseconds(), 0);
  }
  EXPECT_EQ(DateTime::FromSecondsSince1970(0).GetDayOfWeek(), 4);  // a Thursday
  EXPECT_FALSE(DateTime::FromSecondsSince1970(DateTime::kNoSeconds).IsValid());
  EXPECT_FALSE(DateTime::FromSecondsSince1970(uint64_t{1} << 62).IsValid());
  EXPECT_EQ(DateTime().ToSecondsSince1970(), 0u);
  // A local value is converted first: 01:00 in Berlin in winter is midnight UTC.
  EXPECT_EQ(DateTime(Fields(1970, 1, 1, 1), DateTime::kLocal).ToSecondsSince1970(), 0u);
}

TEST_F(DateTest, LocalAndUtc) {
  const DateTime summer(Fields(2024, 7, 1, 12, 0, 0, 250), DateTime::kUtc);
  const DateTime local = summer.ToLocal();
  ASSERT_TRUE(local.IsValid());
  EXPECT_EQ(local.GetKind(), DateTime::kLocal);
  EXPECT_EQ(local.GetHour(), 14);
  EXPECT_EQ(local.GetMilliseconds(), 250);
  EXPECT_EQ(local.ToUtc().GetHour(), 12);
  EXPECT_EQ(DateTime(Fields(2024, 1, 1, 12), DateTime::kUtc).ToLocal().GetHour(), 13);
  EXPECT_EQ(DateTime::MillisecondsBetween(local, summer), 0);
  EXPECT_EQ(DateTime::MillisecondsBetween(summer, local), 0);
  const DateTime later(Fields(2024, 7, 1, 12, 0, 1, 0), DateTime::kUtc);
  EXPECT_EQ(DateTime::MillisecondsBetween(later, local), 750);
  EXPECT_EQ(DateTime::MillisecondsBetween(local, later), -750);
  EXPECT_EQ(DateTime::MillisecondsBetween(DateTime(), later), 0);

  const DateTime invalid = DateTime::Invalid(DateTime::kUtc);
  EXPECT_FALSE(invalid.ToLocal().IsValid());
  EXPECT_EQ(invalid.ToLocal().GetKind(), DateTime::kLocal);
  EXPECT_EQ(invalid.ToLocal().GetYear(), 0);
  EXPECT_EQ(DateTime().GetKind(), DateTime::kLocal);
  EXPECT_FALSE(DateTime(Fields(2024, 13, 1), DateTime::kLocal).ToUtc().IsValid());
  EXPECT_TRUE(DateTime::NowLocal().IsValid());
}

TEST_F(DateTest, PictureParse) {
  const struct {
    const char16_t* picture;
    const char16_t* text;
    int result;
    int hour, minute;
  } kCases[] = {
      {u"HH:mm tt", u"07:30 PM", 0, 19, 30},
      {u"HH:mm tt", u"12:05 AM", 0, 0, 5},
      {u"HH:mm tt", u"12:05 PM", 0, 12, 5},
      {u"HH:mm tt", u"13:00 PM", -2, 0, 0},
      {u"HH:mm tt", u"00:10 AM", -2, 0, 0},
      {u"HH:mm tt", u"07:30 XM", -1, 0, 0},
      {u"HH:mm", u"24:00", -2, 0, 0},
      {u"HH:mm", u"23:60", -2, 0, 0},
      {u"HH:mm", u" (9:5", 0, 9, 5},        // leading non-alphanumerics skipped; one digit each
      {u"'at' HH", u"at 07", 0, 7, -1},     // quoted word, blank, hour
      {u"HH 'h' mm", u"08 h 15", 0, 8, 15},
      {u"HH:mm", u"08-15", -1, 0, 0},
  };
  for (const auto& c : kCases) {
    DateTime value;
    EXPECT_EQ(TimeFormatWin::ParsePicture(c.picture, c.text, value), c.result) << Common::ToUtf8(c.text);
    if (c.result != 0) continue;
    EXPECT_EQ(value.GetKind(), DateTime::kUtc);
    EXPECT_EQ(value.GetHour(), c.hour) << Common::ToUtf8(c.text);
    if (c.minute >= 0) {
      EXPECT_EQ(value.GetMinute(), c.minute) << Common::ToUtf8(c.text);
    }
  }

  DateTime value;
  EXPECT_EQ(TimeFormatWin::ParsePicture(u"HH:mm", u"", value), -1);
  EXPECT_TRUE(value.IsValid());
  EXPECT_EQ(value.ToSecondsSince1970(), 0u);
}

TEST_F(DateTest, DatePictures) {
  const struct {
    const char16_t* picture;
    const char16_t* text;
    int result;
    int year, month, day;
  } kCases[] = {
      {u"M/d/yyyy", u"7/4/2024", 0, 2024, 7, 4},
      {u"dd.MM.yyyy", u"04.07.2024", 0, 2024, 7, 4},
      {u"dd.MM.yyyy", u"32.07.2024", -2, 0, 0, 0},
      {u"dd.MM.yyyy", u"04.14.2024", -2, 0, 0, 0},
      {u"dd.MM.yyyy", u"4.7.2024", -1, 0, 0, 0},
      {u"dd.MM.yyyy", u"04.07.202", -2, 0, 0, 0},   // too short for four digits
      {u"dd.MM.yyyy", u"31.02.2024", -2, 0, 0, 0},  // no such day
      {u"dd.MM.yy", u"04.07.24", -2, 0, 0, 0},      // year 24: not widened, before 1970
      {u"dddd, MMMM d, yyyy", u"Thursday, July 4, 2024", 0, 2024, 7, 4},
      {u"ddd d MMM yyyy", u"Thu 4 Jul 2024", 0, 2024, 7, 4},
      {u"ddd d MMM yyyy", u"Thursday 4 Jul 2024", 0, 2024, 7, 4},  // full names are tried first
      {u"d MMMM yyyy", u"4 Juli 2024", -1, 0, 0, 0},
      {u"M/d/yyyy", u"07/4/2024", -1, 0, 0, 0},     // "0" alone is the month, then "7" is no "/"
  };
  for (const auto& c : kCases) {
    DateTime value;
    EXPECT_EQ(TimeFormatWin::ParsePicture(c.picture, c.text, value), c.result) << Common::ToUtf8(c.text);
    if (c.result != 0) continue;
    EXPECT_EQ(value.GetYear(), c.year);
    EXPECT_EQ(value.GetMonth(), c.month);
    EXPECT_EQ(value.GetDay(), c.day);
    EXPECT_EQ(value.GetDayOfWeek(), 4);
  }
}

class DateFormatTest : public DateTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DateTest::SetUp();
    if (GetParam()) {
      const Windows::VersionOverride nine_x(Windows::k9xVersion);
      layer_.reset(Windows::CreateLayer());
      override_ = std::make_unique<Windows::LayerOverride>(layer_.get());
    }
  }
  void TearDown() override {
    override_.reset();
    layer_.reset();
    DateTest::TearDown();
  }

  std::unique_ptr<Windows::LayerNT> layer_;
  std::unique_ptr<Windows::LayerOverride> override_;
};

INSTANTIATE_TEST_SUITE_P(Layers, DateFormatTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Layer9x" : "LayerNT"; });

TEST_P(DateFormatTest, FormatsAndReadsBackInTheLocalesPictures) {
  const DateTime value(Fields(2024, 7, 4, 19, 30, 5), DateTime::kLocal);
  const auto both = TimeFormatWin::Construct(0, TimeFormatWin::kDateAndTime);
  EXPECT_EQ(both->DatePicture(), u"M/d/yyyy");
  EXPECT_EQ(both->TimePicture(), u"h:mm:ss tt");
  WString text;
  EXPECT_EQ(both->Format(value, text), 19);
  EXPECT_EQ(text, u"7/4/2024 7:30:05 PM");
  DateTime back;
  ASSERT_EQ(both->Parse(text, back), 0);
  EXPECT_EQ(DateTime::MillisecondsBetween(back, DateTime(Fields(2024, 7, 4, 19, 30, 5), DateTime::kUtc)), 0);

  const auto long_date = TimeFormatWin::Construct(1, TimeFormatWin::kDateOnly);
  EXPECT_GT(long_date->Format(value, text), 0);
  EXPECT_EQ(text, u"Thursday, July 4, 2024");
  ASSERT_EQ(long_date->Parse(text, back), 0);
  EXPECT_EQ(back.GetMonth(), 7);

  const auto time_only = TimeFormatWin::Construct(0, TimeFormatWin::kTimeOnly);
  EXPECT_GT(time_only->Format(value, text), 0);
  EXPECT_EQ(text, u"7:30:05 PM");
  ASSERT_EQ(time_only->Parse(u"07:30 PM", back), 0);
  EXPECT_EQ(back.GetHour(), 19);
  EXPECT_EQ(time_only->Parse(u"13:00 PM", back), -1);  // out of range ends the attempts
  ASSERT_EQ(time_only->Parse(u"7:30:05 PM", back), 0);  // the locale's own picture, last
  EXPECT_EQ(back.GetSecond(), 5);

  EXPECT_EQ(both->Format(DateTime(), text), 1);  // nothing but the blank between the parts
  EXPECT_EQ(time_only->Format(DateTime(), text), 0);
  EXPECT_EQ(TimeFormatWin::Construct(7, TimeFormatWin::kDateOnly)->Format(value, text), 0);
}

}  // namespace
