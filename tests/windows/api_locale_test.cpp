// The locale stand-ins: locale texts, picture formatting, buffers, and pictures from strftime formats.
#include "windows/api_locale.h"

#include <gtest/gtest.h>

#include "common/system_messages.h"
#include "common/text.h"
#include "windows/api_environment.h"
#include "windows/last_error.h"

namespace {

using namespace Windows;
using Common::WString;
namespace Win32 = Common::Win32;

class ApiLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { Api::SetUserLocale(Api::EnglishLocale()); }
  void TearDown() override { Api::SetUserLocale(nullptr); }
};

WString DateText(const SYSTEMTIME& t, const char16_t* picture) {
  Common::WChar buffer[128];
  const int n = Api::GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, picture, buffer, 128);
  return n > 0 ? WString(buffer, static_cast<size_t>(n - 1)) : u"<failed>";
}

WString TimeText(const SYSTEMTIME& t, const char16_t* picture) {
  Common::WChar buffer[128];
  const int n = Api::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, picture, buffer, 128);
  return n > 0 ? WString(buffer, static_cast<size_t>(n - 1)) : u"<failed>";
}

TEST_F(ApiLocaleTest, PictureTokens) {
  // 2024-03-05 was a Tuesday; the day of week given is not looked at.
  const SYSTEMTIME t{2024, 3, 0, 5, 0, 7, 9, 0};
  EXPECT_EQ(DateText(t, u"d dd ddd dddd"), u"5 05 Tue Tuesday");
  EXPECT_EQ(DateText(t, u"M MM MMM MMMM"), u"3 03 Mar March");
  EXPECT_EQ(DateText(t, u"y yy yyyy"), u"24 24 2024");
  EXPECT_EQ(DateText(t, u"'d''M' d h:mm"), u"dM 5 h:mm");  // quoted text, two quotes give nothing
  EXPECT_EQ(DateText(t, nullptr), u"3/5/2024");
  EXPECT_EQ(TimeText(t, u"h hh H HH m mm s ss t tt"), u"12 12 0 00 7 07 9 09 A AM");
  const SYSTEMTIME evening{2024, 3, 0, 5, 23, 59, 1, 0};
  EXPECT_EQ(TimeText(evening, nullptr), u"11:59:01 PM");
  EXPECT_EQ(TimeText(evening, u"dd HH"), u"dd 23");  // date letters are text in a time picture
}

TEST_F(ApiLocaleTest, BuffersAndFailures) {
  const SYSTEMTIME t{2024, 3, 0, 5, 0, 0, 0, 0};
  EXPECT_EQ(Api::GetDateFormatW(0, 0, &t, u"yyyy", nullptr, 0), 5);
  Common::WChar small[4];
  SetLastError(0);
  EXPECT_EQ(Api::GetDateFormatW(0, 0, &t, u"yyyy", small, 4), 0);
  EXPECT_EQ(GetLastError(), Win32::kInsufficientBuffer);
  const SYSTEMTIME february_30{2024, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_EQ(Api::GetDateFormatW(0, 0, &february_30, u"yyyy", nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), Win32::kInvalidParameter);
  const SYSTEMTIME hour_24{2024, 2, 0, 1, 24, 0, 0, 0};
  EXPECT_EQ(Api::GetTimeFormatW(0, 0, &hour_24, u"HH", nullptr, 0), 0);

  Common::WChar text[32];
  ASSERT_EQ(Api::GetLocaleInfoW(0, LOCALE_SDAYNAME1 + 6, text, 32), 7);
  EXPECT_EQ(WString(text), u"Sunday");
  ASSERT_GT(Api::GetLocaleInfoW(0, LOCALE_SMONTHNAME13, text, 32), 0);
  EXPECT_EQ(WString(text), u"");
  EXPECT_EQ(Api::GetLocaleInfoW(0, 0x9999, text, 32), 0);
  EXPECT_EQ(GetLastError(), Win32::kInvalidFlags);
  char ansi[32];
  ASSERT_EQ(Api::GetLocaleInfoA(0, LOCALE_S2359, ansi, 32), 3);
  EXPECT_STREQ(ansi, "PM");
}

TEST(PictureFromStrftimeTest, Translations) {
  const struct {
    const char* format;
    const char16_t* picture;
  } kCases[] = {
      {"%d.%m.%Y", u"dd.MM.yyyy"},       {"%m/%d/%y", u"MM/dd/yy"},
      {"%H:%M:%S", u"HH:mm:ss"},         {"%I:%M:%S %p", u"hh:mm:ss tt"},
      {"%r", u"hh:mm:ss tt"},            {"%e %B %Y", u"d MMMM yyyy"},
      {"%-d/%-m/%Y", u"d/M/yyyy"},       {"%A %d de %B", u"dddd dd 'de' MMMM"},
      {"%F", u"yyyy-MM-dd"},             {"%Z %T", u" HH:mm:ss"},
      {"%Y\xe5\xb9\xb4", u"yyyy\u5e74"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Api::PictureFromStrftime(c.format), c.picture) << c.format;
}

TEST(ExpandEnvironmentTest, Variables) {
  setenv("VELRUN_EXPAND_A", "alpha", 1);
  unsetenv("VELRUN_EXPAND_NONE");
  EXPECT_EQ(Api::ExpandEnvironment(u"<%VELRUN_EXPAND_A%>"), u"<alpha>");
  EXPECT_EQ(Api::ExpandEnvironment(u"%VELRUN_EXPAND_NONE%%VELRUN_EXPAND_A%"), u"%VELRUN_EXPAND_NONE%alpha");
  EXPECT_EQ(Api::ExpandEnvironment(u"100%"), u"100%");
  EXPECT_EQ(Api::ExpandEnvironment(u"%%"), u"%%");
  EXPECT_EQ(Api::ExpandEnvironment(u"%velrun_expand_a%"), u"%velrun_expand_a%");
  Common::WChar buffer[8];
  EXPECT_EQ(Api::ExpandEnvironmentStringsW(u"%VELRUN_EXPAND_A%", buffer, 3), 6u);  // too small: length only
  EXPECT_EQ(Api::ExpandEnvironmentStringsW(u"%VELRUN_EXPAND_A%", buffer, 8), 6u);
  EXPECT_EQ(WString(buffer), u"alpha");
  unsetenv("VELRUN_EXPAND_A");
}

}  // namespace
