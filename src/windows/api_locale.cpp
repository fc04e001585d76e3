#include "windows/api_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/system_messages.h"
#include "common/text.h"
#include "windows/ansi_text.h"
#include "windows/api_time.h"
#include "windows/last_error.h"

namespace Windows {
namespace Api {
namespace {

using Common::WString;
using Common::WStringView;
namespace Win32 = Common::Win32;

std::mutex g_locale_mutex;
std::shared_ptr<const LocaleData> g_locale;  // null: not yet read from the environment

WString Text(const char* s) { return Common::FromUtf8(s); }

std::shared_ptr<LocaleData> MakeEnglish() {
  auto data = std::make_shared<LocaleData>();
  data->short_date = u"M/d/yyyy";
  data->long_date = u"dddd, MMMM d, yyyy";
  data->time_format = u"h:mm:ss tt";
  data->am = u"AM";
  data->pm = u"PM";
  static const char* const kDays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  for (int i = 0; i < 7; ++i) {
    data->day_names[i] = Text(kDays[i]);
    data->abbrev_day_names[i] = Text(kDays[i]).substr(0, 3);
  }
  for (int i = 0; i < 12; ++i) {
    data->month_names[i] = Text(kMonths[i]);
    data->abbrev_month_names[i] = Text(kMonths[i]).substr(0, 3);
  }
  return data;
}

// The text of a locale item, with "%r"-style conversions of the time format resolved.
std::string LangInfo(nl_item item, locale_t locale) {
  const char* text = nl_langinfo_l(item, locale);
  return text != nullptr ? text : "";
}

std::shared_ptr<const LocaleData> ReadEnvironment() {
  const locale_t locale = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return EnglishLocale();
  const char* name = nullptr;
#ifdef _NL_LOCALE_NAME
  name = nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale);
#endif
  if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
      std::strncmp(name, "C.", 2) == 0) {
    freelocale(locale);
    return EnglishLocale();
  }
  auto data = std::make_shared<LocaleData>();
  data->short_date = PictureFromStrftime(LangInfo(D_FMT, locale).c_str());
  std::string time = LangInfo(T_FMT, locale);
  if (time == "%r") time = LangInfo(T_FMT_AMPM, locale);
  data->time_format = PictureFromStrftime(time.c_str());
  // No long date picture here: the day name before the short date with its year in full.
  WString long_date = data->short_date;
  const size_t yy = long_date.find(u"yy");
  if (yy != WString::npos && long_date.find(u"yyyy") == WString::npos) long_date.replace(yy, 2, u"yyyy");
  data->long_date = u"dddd, " + long_date;
  data->am = Text(LangInfo(AM_STR, locale).c_str());
  data->pm = Text(LangInfo(PM_STR, locale).c_str());
  // The C library counts days from Sunday, the system from Monday.
  for (int i = 0; i < 7; ++i) {
    data->day_names[i] = Text(LangInfo(DAY_1 + (i + 1) % 7, locale).c_str());
    data->abbrev_day_names[i] = Text(LangInfo(ABDAY_1 + (i + 1) % 7, locale).c_str());
  }
  for (int i = 0; i < 12; ++i) {
    data->month_names[i] = Text(LangInfo(MON_1 + i, locale).c_str());
    data->abbrev_month_names[i] = Text(LangInfo(ABMON_1 + i, locale).c_str());
  }
  freelocale(locale);
  return data;
}

bool LocaleText(const LocaleData& data, LCTYPE type, WString& out) {
  type &= 0x0FFFFFFFu;  // LOCALE_NOUSEROVERRIDE, LOCALE_USE_CP_ACP and the like
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) {
    out = data.day_names[type - LOCALE_SDAYNAME1];
  } else if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7) {
    out = data.abbrev_day_names[type - LOCALE_SABBREVDAYNAME1];
  } else if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
    out = data.month_names[type - LOCALE_SMONTHNAME1];
  } else if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
    out = data.abbrev_month_names[type - LOCALE_SABBREVMONTHNAME1];
  } else if (type == LOCALE_SMONTHNAME13) {
    out = data.month_names[12];
  } else if (type == LOCALE_SABBREVMONTHNAME13) {
    out = data.abbrev_month_names[12];
  } else if (type == LOCALE_SSHORTDATE) {
    out = data.short_date;
  } else if (type == LOCALE_SLONGDATE) {
    out = data.long_date;
  } else if (type == LOCALE_STIMEFORMAT) {
    out = data.time_format;
  } else if (type == LOCALE_S1159) {
    out = data.am;
  } else if (type == LOCALE_S2359) {
    out = data.pm;
  } else {
    return false;
  }
  return true;
}

void AppendNumber(WString& out, unsigned value, int width) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof(digits), "%0*u", width, value);
  for (int i = 0; i < length; ++i) out.push_back(static_cast<Common::WChar>(digits[i]));
}

bool IsLetter(Common::WChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class Family { kDate, kTime };

// Formats `picture`: the tokens of `family` are replaced, quoted text is copied without its quotes
// (two quotes in a row give nothing), everything else is copied.
WString FormatPicture(const LocaleData& data, WStringView picture, const SYSTEMTIME& t, Family family) {
  WString out;
  size_t i = 0;
  while (i < picture.size()) {
    const Common::WChar c = picture[i];
    if (c == u'\'') {
      const size_t end = picture.find(u'\'', i + 1);
      const size_t stop = end == WStringView::npos ? picture.size() : end;
      out.append(picture.substr(i + 1, stop - i - 1));
      i = end == WStringView::npos ? picture.size() : end + 1;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    bool token = true;
    if (family == Family::kDate && c == u'd') {
      const unsigned weekday = (t.wDayOfWeek + 6) % 7;  // Monday first
      if (run == 1) AppendNumber(out, t.wDay, 1);
      else if (run == 2) AppendNumber(out, t.wDay, 2);
      else if (run == 3) out += data.abbrev_day_names[weekday];
      else out += data.day_names[weekday];
    } else if (family == Family::kDate && c == u'M') {
      if (run == 1) AppendNumber(out, t.wMonth, 1);
      else if (run == 2) AppendNumber(out, t.wMonth, 2);
      else if (run == 3) out += data.abbrev_month_names[t.wMonth - 1];
      else out += data.month_names[t.wMonth - 1];
    } else if (family == Family::kDate && c == u'y') {
      if (run == 1) AppendNumber(out, t.wYear % 100, 1);
      else if (run == 2) AppendNumber(out, t.wYear % 100, 2);
      else AppendNumber(out, t.wYear, 4);
    } else if (family == Family::kDate && c == u'g') {
      // No era names in a Gregorian calendar.
    } else if (family == Family::kTime && (c == u'h' || c == u'H')) {
      unsigned hour = t.wHour;
      if (c == u'h') hour = hour % 12 == 0 ? 12 : hour % 12;
      AppendNumber(out, hour, run >= 2 ? 2 : 1);
    } else if (family == Family::kTime && c == u'm') {
      AppendNumber(out, t.wMinute, run >= 2 ? 2 : 1);
    } else if (family == Family::kTime && c == u's') {
      AppendNumber(out, t.wSecond, run >= 2 ? 2 : 1);
    } else if (family == Family::kTime && c == u't') {
      const WString& designator = t.wHour < 12 ? data.am : data.pm;
      out += run >= 2 ? designator : designator.substr(0, 1);
    } else {
      token = false;
    }
    if (!token) out.append(picture.substr(i, run));
    i += run;
  }
  return out;
}

// Copies `text` with its NUL into a buffer of `capacity` units, or asks for the length.
template <typename Char, typename String>
int PutText(const String& text, Char* out, int capacity) {
  const int needed = static_cast<int>(text.size() + 1);
  if (capacity == 0) return needed;
  if (out == nullptr || capacity < 0) {
    SetLastError(Win32::kInvalidParameter);
    return 0;
  }
  if (capacity < needed) {
    SetLastError(Win32::kInsufficientBuffer);
    return 0;
  }
  std::memcpy(out, text.c_str(), static_cast<size_t>(needed) * sizeof(Char));
  return needed;
}

bool FormatDate(const SYSTEMTIME* date, LPCWSTR picture, WString& out) {
  SYSTEMTIME t;
  FILETIME ft;
  if (date == nullptr) {
    GetSystemTime(&t);
    // The local date is what the user sees.
    SystemTimeToTzSpecificLocalTime(nullptr, &t, &t);
  } else {
    t = *date;
    t.wHour = t.wMinute = t.wSecond = t.wMilliseconds = 0;
    // Validates the date and recomputes the day of week from it.
    if (!SystemTimeToFileTime(&t, &ft) || !FileTimeToSystemTime(&ft, &t)) return false;
  }
  const std::shared_ptr<const LocaleData> data = UserLocale();
  out = FormatPicture(*data, picture != nullptr ? WStringView(picture) : WStringView(data->short_date), t,
                      Family::kDate);
  return true;
}

bool FormatTime(const SYSTEMTIME* time, LPCWSTR picture, WString& out) {
  SYSTEMTIME t;
  if (time == nullptr) {
    GetSystemTime(&t);
    SystemTimeToTzSpecificLocalTime(nullptr, &t, &t);
  } else {
    t = *time;
    if (t.wHour >= 24 || t.wMinute >= 60 || t.wSecond >= 60 || t.wMilliseconds >= 1000) return false;
  }
  const std::shared_ptr<const LocaleData> data = UserLocale();
  out = FormatPicture(*data, picture != nullptr ? WStringView(picture) : WStringView(data->time_format), t,
                      Family::kTime);
  return true;
}

}  // namespace

std::shared_ptr<const LocaleData> EnglishLocale() {
  static const std::shared_ptr<const LocaleData> english = MakeEnglish();
  return english;
}

std::shared_ptr<const LocaleData> EnvironmentLocale() { return ReadEnvironment(); }

void SetUserLocale(std::shared_ptr<const LocaleData> data) {
  std::lock_guard<std::mutex> lock(g_locale_mutex);
  g_locale = std::move(data);
}

std::shared_ptr<const LocaleData> UserLocale() {
  std::lock_guard<std::mutex> lock(g_locale_mutex);
  if (g_locale == nullptr) g_locale = ReadEnvironment();
  return g_locale;
}

WString PictureFromStrftime(const char* format) {
  WString out;
  WString literal;  // pending literal text that must be quoted
  auto flush = [&]() {
    if (literal.empty()) return;
    out += u'\'';
    out += literal;
    out += u'\'';
    literal.clear();
  };
  auto emit = [&](const char16_t* picture) {
    flush();
    out += picture;
  };
  const WString text = Common::FromUtf8(format != nullptr ? format : "");
  const Common::WChar* p = text.c_str();
  for (; *p != 0; ++p) {
    if (*p != u'%') {
      const Common::WChar c = *p;
      if (IsLetter(c)) {
        literal.push_back(c);
      } else if (c != u'\'') {
        flush();
        out.push_back(c);
      }
      continue;
    }
    ++p;
    bool unpadded = false;
    while (*p == u'-' || *p == u'_' || *p == u'0' || *p == u'^' || *p == u'#' || *p == u'E' || *p == u'O') {
      if (*p == u'-') unpadded = true;
      ++p;
    }
    switch (*p) {
      case 'a': emit(u"ddd"); break;
      case 'A': emit(u"dddd"); break;
      case 'b':
      case 'h': emit(u"MMM"); break;
      case 'B': emit(u"MMMM"); break;
      case 'd': emit(unpadded ? u"d" : u"dd"); break;
      case 'e': emit(u"d"); break;
      case 'm': emit(unpadded ? u"M" : u"MM"); break;
      case 'y': emit(u"yy"); break;
      case 'Y': emit(u"yyyy"); break;
      case 'H': emit(unpadded ? u"H" : u"HH"); break;
      case 'k': emit(u"H"); break;
      case 'I': emit(unpadded ? u"h" : u"hh"); break;
      case 'l': emit(u"h"); break;
      case 'M': emit(unpadded ? u"m" : u"mm"); break;
      case 'S': emit(unpadded ? u"s" : u"ss"); break;
      case 'p':
      case 'P': emit(u"tt"); break;
      case 'D': emit(u"MM/dd/yy"); break;
      case 'F': emit(u"yyyy-MM-dd"); break;
      case 'T': emit(u"HH:mm:ss"); break;
      case 'R': emit(u"HH:mm"); break;
      case 'r': emit(u"hh:mm:ss tt"); break;
      case 'n':
      case 't': emit(u" "); break;
      case '%': emit(u"%"); break;
      case 0: --p; break;
      default: break;  // no picture form: left out
    }
  }
  flush();
  return out;
}

int GetLocaleInfoW(LCID, LCTYPE type, LPWSTR data, int capacity) {
  WString text;
  if (!LocaleText(*UserLocale(), type, text)) {
    SetLastError(Win32::kInvalidFlags);
    return 0;
  }
  return PutText(text, data, capacity);
}

int GetDateFormatW(LCID, DWORD, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out, int capacity) {
  WString text;
  if (!FormatDate(date, picture, text)) {
    SetLastError(Win32::kInvalidParameter);
    return 0;
  }
  return PutText(text, out, capacity);
}

int GetTimeFormatW(LCID, DWORD, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out, int capacity) {
  WString text;
  if (!FormatTime(time, picture, text)) {
    SetLastError(Win32::kInvalidParameter);
    return 0;
  }
  return PutText(text, out, capacity);
}

int GetLocaleInfoA(LCID, LCTYPE type, LPSTR data, int capacity) {
  WString text;
  if (!LocaleText(*UserLocale(), type, text)) {
    SetLastError(Win32::kInvalidFlags);
    return 0;
  }
  return PutText(AnsiFromWide(text.data(), text.size()), data, capacity);
}

int GetDateFormatA(LCID, DWORD, const SYSTEMTIME* date, LPCSTR picture, LPSTR out, int capacity) {
  const WideArgument wide(picture);
  WString text;
  if (!FormatDate(date, wide.get(), text)) {
    SetLastError(Win32::kInvalidParameter);
    return 0;
  }
  return PutText(AnsiFromWide(text.data(), text.size()), out, capacity);
}

int GetTimeFormatA(LCID, DWORD, const SYSTEMTIME* time, LPCSTR picture, LPSTR out, int capacity) {
  const WideArgument wide(picture);
  WString text;
  if (!FormatTime(time, wide.get(), text)) {
    SetLastError(Win32::kInvalidParameter);
    return 0;
  }
  return PutText(AnsiFromWide(text.data(), text.size()), out, capacity);
}

}  // namespace Api
}  // namespace Windows
