// Stand-ins of the Win32 locale calls: locale texts, and dates and times formatted by a picture.
//
// The texts come from one process-wide locale record. By default it is read from the user's
// environment locale (LC_ALL, LC_TIME, LANG) through nl_langinfo, whatever the process's C locale
// is; a test or a host may install another record, e.g. `EnglishLocale()`, so that texts are
// deterministic. The locale identifier of a call is accepted and ignored.
#ifndef VELRUN_WINDOWS_API_LOCALE_H_
#define VELRUN_WINDOWS_API_LOCALE_H_

#include <memory>

#include "common/types.h"
#include "windows/win32_types.h"

namespace Windows {
namespace Api {

// The texts of one locale, in the system's picture language ("dd/MM/yyyy", "HH:mm:ss", ...).
struct LocaleData {
  Common::WString short_date;
  Common::WString long_date;
  Common::WString time_format;
  Common::WString am;
  Common::WString pm;
  Common::WString day_names[7];         // Monday first
  Common::WString abbrev_day_names[7];  // Monday first
  Common::WString month_names[13];      // the 13th empty in a twelve-month calendar
  Common::WString abbrev_month_names[13];
};

// English (United States) texts.
std::shared_ptr<const LocaleData> EnglishLocale();
// Texts of the environment's LC_TIME locale; English when that locale cannot be opened.
std::shared_ptr<const LocaleData> EnvironmentLocale();
// Installs the process-wide record; null goes back to the environment's.
void SetUserLocale(std::shared_ptr<const LocaleData> data);
std::shared_ptr<const LocaleData> UserLocale();

// Translates a strftime format ("%d.%m.%Y") into a picture ("dd.MM.yyyy").
Common::WString PictureFromStrftime(const char* format);

// Lengths count characters and include the terminating NUL. A capacity of 0 asks for the length;
// a smaller capacity than needed gives 0 with ERROR_INSUFFICIENT_BUFFER.
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int capacity);
// A null picture takes the locale's (short date, time format). Invalid fields give 0 with
// ERROR_INVALID_PARAMETER.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out,
                   int capacity);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                   int capacity);

// ANSI twins: UTF-8 texts, lengths in bytes.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int capacity);
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out,
                   int capacity);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out,
                   int capacity);

}  // namespace Api
}  // namespace Windows

#endif  // VELRUN_WINDOWS_API_LOCALE_H_
