#include "system/time_format.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "windows/api_time.h"
#include "windows/layer.h"

namespace Common {
namespace {

using Windows::LCTYPE;
using Windows::SYSTEMTIME;
using Windows::WORD;

// The picture tokens in the order they are tried at each position; index 18 is literal text.
const char16_t* const kTokens[] = {u"yyyy", u"yy", u"y",  u"dddd", u"ddd", u"dd", u"d", u"MMMM", u"MMM",
                                   u"MM",   u"M",  u"HH", u"H",    u"hh",  u"h",  u"mm", u"ss",  u"tt"};
constexpr int kTokenCount = 18;
constexpr int kLiteral = 18;
enum Token {
  kYear4, kYear2, kYear1, kDayName, kDayAbbrev, kDay2, kDay1, kMonthName, kMonthAbbrev, kMonth2, kMonth1,
  kHour24Two, kHour24, kHour12Two, kHour12, kMinute, kSecond, kDesignator
};

struct Element {
  int token;
  WString literal;
};

// Characters are classed without regard to the process's C locale.
bool IsLetter(WChar c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c >= 0xD800 && c <= 0xDFFF) return true;  // a surrogate half belongs to a character beyond the BMP
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(c), locale);
}
bool IsDigit(WChar c) { return c >= '0' && c <= '9'; }

bool StartsWith(const WString& text, size_t pos, const WString& part) {
  return !part.empty() && text.compare(pos, part.size(), part) == 0;
}

WString LocaleText(LCTYPE type) {
  Windows::LayerNT* layer = Windows::CurrentLayer;
  if (layer == nullptr) return WString();
  const int length = layer->GetLocaleInfoW(Windows::LOCALE_USER_DEFAULT, type, nullptr, 0);
  if (length <= 0) return WString();
  WString text(static_cast<size_t>(length), 0);
  const int written = layer->GetLocaleInfoW(Windows::LOCALE_USER_DEFAULT, type, &text[0], length);
  if (written <= 0) return WString();
  return text.substr(0, text.find(u'\0'));
}

// The locale's formatting of `fields` with `picture`: a date text or a time text.
WString FormatFields(const SYSTEMTIME& fields, const WString& picture, bool date) {
  Windows::LayerNT* layer = Windows::CurrentLayer;
  if (layer == nullptr) return WString();
  auto call = [&](Windows::LPWSTR out, int capacity) {
    return date ? layer->GetDateFormatW(Windows::LOCALE_USER_DEFAULT, 0, &fields, picture.c_str(), out, capacity)
                : layer->GetTimeFormatW(Windows::LOCALE_USER_DEFAULT, 0, &fields, picture.c_str(), out, capacity);
  };
  const int length = call(nullptr, 0);
  if (length <= 0) return WString();
  WString text(static_cast<size_t>(length), 0);
  if (call(&text[0], length) <= 0) return WString();
  return text.substr(0, text.find(u'\0'));
}

std::vector<Element> SplitPicture(const WString& picture) {
  std::vector<Element> elements;
  WString pending;
  auto flush = [&]() {
    if (!pending.empty()) elements.push_back(Element{kLiteral, pending});
    pending.clear();
  };
  size_t pos = 0;
  while (pos < picture.size()) {
    if (picture[pos] == u'\'') {
      flush();
      const size_t end = picture.find(u'\'', pos + 1);
      const size_t stop = end == WString::npos ? picture.size() : end;
      if (stop > pos + 1) elements.push_back(Element{kLiteral, picture.substr(pos + 1, stop - pos - 1)});
      pos = end == WString::npos ? picture.size() : end + 1;
      continue;
    }
    int found = -1;
    for (int t = 0; t < kTokenCount && found < 0; ++t)
      if (StartsWith(picture, pos, kTokens[t])) found = t;
    if (found < 0) {
      pending.push_back(picture[pos++]);
      continue;
    }
    flush();
    elements.push_back(Element{found, WString()});
    pos += std::char_traits<char16_t>::length(kTokens[found]);
  }
  flush();
  return elements;
}

// One or two digits at `pos` (the first already known to be a digit).
unsigned ReadShortNumber(const WString& text, size_t& pos) {
  unsigned value = text[pos++] - u'0';
  if (pos < text.size() && IsDigit(text[pos])) value = value * 10 + (text[pos++] - u'0');
  return value;
}

// The first of `names` found at `pos`: its 1-based index (0: none), skipped.
unsigned MatchName(const WString& text, size_t& pos, const std::vector<WString>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (StartsWith(text, pos, names[i])) {
      pos += names[i].size();
      return static_cast<unsigned>(i + 1);
    }
  }
  return 0;
}

std::vector<WString> LocaleNames(LCTYPE first, int count, LCTYPE thirteenth = 0) {
  std::vector<WString> names;
  for (int i = 0; i < count; ++i) names.push_back(LocaleText(first + static_cast<LCTYPE>(i)));
  if (thirteenth != 0) names.push_back(LocaleText(thirteenth));
  return names;
}

// Month names as they stand after a day ("1 January" in some languages differs from "January").
std::vector<WString> GenitiveMonthNames() {
  std::vector<WString> names;
  for (WORD month = 1; month <= 12; ++month) {
    SYSTEMTIME day{2006, month, 0, 1, 0, 0, 0, 0};
    WString text = FormatFields(day, u"ddMMMM", true);
    names.push_back(text.size() > 2 ? text.substr(2) : text);
  }
  return names;
}

}  // namespace

std::unique_ptr<TimeFormatWin> TimeFormatWin::Construct(int date_kind, int mode) {
  WString date_picture;
  if (date_kind == 0) date_picture = LocaleText(Windows::LOCALE_SSHORTDATE);
  else if (date_kind >= 1 && date_kind <= 3) date_picture = LocaleText(Windows::LOCALE_SLONGDATE);
  return std::unique_ptr<TimeFormatWin>(
      new TimeFormatWin(date_picture, LocaleText(Windows::LOCALE_STIMEFORMAT), mode));
}

TimeFormatWin::TimeFormatWin(WString date_picture, WString time_picture, int mode)
    : date_picture_(std::move(date_picture)), time_picture_(std::move(time_picture)), mode_(mode) {}

int TimeFormatWin::Format(const DateTime& value, WString& text) const {
  auto part = [&](const WString& picture, bool date) {
    if (picture.empty() || !value.IsValid()) return WString();
    return FormatFields(value.GetFields(), picture, date);
  };
  if (mode_ == kDateOnly) text = part(date_picture_, true);
  else if (mode_ == kTimeOnly) text = part(time_picture_, false);
  else text = part(date_picture_, true) + u" " + part(time_picture_, false);
  return static_cast<int>(text.size());
}

int TimeFormatWin::Parse(const WString& text, DateTime& value) const {
  int result = -1;
  if (mode_ == kDateOnly) {
    result = ParsePicture(date_picture_, text, value);
  } else if (mode_ == kTimeOnly) {
    static const char16_t* const kFixed[] = {u"HH:mm:ss tt", u"HH:mm tt", u"HH tt"};
    for (const char16_t* picture : kFixed) {
      result = ParsePicture(picture, text, value);
      if (result == 0) return 0;
      if (result == -2) return -1;
    }
    result = ParsePicture(time_picture_, text, value);
  } else {
    result = ParsePicture(date_picture_ + u" " + time_picture_, text, value);
  }
  return result == 0 ? 0 : -1;
}

int TimeFormatWin::ParsePicture(const WString& picture, const WString& text, DateTime& value) {
  if (text.empty()) {
    value = DateTime(SYSTEMTIME{1970, 1, 4, 1, 0, 0, 0, 0}, DateTime::kUtc);
    return -1;
  }
  SYSTEMTIME fields;
  Windows::Api::GetSystemTime(&fields);
  const std::vector<Element> elements = SplitPicture(picture);
  size_t pos = 0;
  while (pos < text.size() && !IsLetter(text[pos]) && !IsDigit(text[pos])) ++pos;
  int designator = 0;  // 1 AM, 2 PM
  for (size_t e = 0; e < elements.size() && pos < text.size(); ++e) {
    const Element& element = elements[e];
    switch (element.token) {
      case kYear4:
      case kYear2: {
        const size_t digits = element.token == kYear4 ? 4 : 2;
        if (text.size() - pos < digits) return -2;
        unsigned year = 0;
        for (size_t i = 0; i < digits; ++i) {
          if (!IsDigit(text[pos + i])) return -1;
          year = year * 10 + (text[pos + i] - u'0');
        }
        fields.wYear = static_cast<WORD>(year);
        pos += digits;
        break;
      }
      case kYear1:
      case kDay1:
      case kMonth1: {
        if (!IsDigit(text[pos])) return -1;
        unsigned number = text[pos++] - u'0';
        if (number != 0 && pos < text.size() && IsDigit(text[pos])) number = number * 10 + (text[pos++] - u'0');
        if (element.token == kYear1) {
          fields.wYear = static_cast<WORD>(number);
        } else if (element.token == kDay1) {
          if (number > 31) return -2;
          fields.wDay = static_cast<WORD>(number);
        } else {
          if (number > 13) return -2;
          fields.wMonth = static_cast<WORD>(number);
        }
        break;
      }
      case kDay2:
      case kMonth2: {
        if (text.size() - pos < 2 || !IsDigit(text[pos]) || !IsDigit(text[pos + 1])) return -1;
        const unsigned number = (text[pos] - u'0') * 10 + (text[pos + 1] - u'0');
        pos += 2;
        if (element.token == kDay2) {
          if (number > 31) return -2;
          fields.wDay = static_cast<WORD>(number);
        } else {
          if (number > 13) return -2;
          fields.wMonth = static_cast<WORD>(number);
        }
        break;
      }
      case kDayName:
      case kDayAbbrev: {
        std::vector<WString> names = LocaleNames(Windows::LOCALE_SDAYNAME1, 7);
        const std::vector<WString> abbrev = LocaleNames(Windows::LOCALE_SABBREVDAYNAME1, 7);
        names.insert(names.end(), abbrev.begin(), abbrev.end());
        if (MatchName(text, pos, names) == 0) return -1;
        break;
      }
      case kMonthName:
      case kMonthAbbrev: {
        unsigned month = 0;
        if (element.token == kMonthName) {
          month = MatchName(text, pos, GenitiveMonthNames());
          if (month == 0)
            month = MatchName(text, pos, LocaleNames(Windows::LOCALE_SMONTHNAME1, 12, Windows::LOCALE_SMONTHNAME13));
        } else {
          month = MatchName(text, pos,
                            LocaleNames(Windows::LOCALE_SABBREVMONTHNAME1, 12, Windows::LOCALE_SABBREVMONTHNAME13));
        }
        if (month == 0) return -1;
        fields.wMonth = static_cast<WORD>(month);
        break;
      }
      case kHour24Two:
      case kHour24:
      case kHour12Two:
      case kHour12: {
        if (!IsDigit(text[pos])) return -1;
        const unsigned hour = ReadShortNumber(text, pos);
        if (hour >= 24) return -2;
        fields.wHour = static_cast<WORD>(hour);
        break;
      }
      case kMinute:
      case kSecond: {
        if (!IsDigit(text[pos])) return -1;
        const unsigned number = ReadShortNumber(text, pos);
        if (number > 59) return -2;
        (element.token == kMinute ? fields.wMinute : fields.wSecond) = static_cast<WORD>(number);
        break;
      }
      case kDesignator: {
        WString am = LocaleText(Windows::LOCALE_S1159);
        WString pm = LocaleText(Windows::LOCALE_S2359);
        if (am.empty()) am = u"AM";
        if (pm.empty()) pm = u"PM";
        if (StartsWith(text, pos, am)) {
          designator = 1;
          pos += am.size();
        } else if (StartsWith(text, pos, pm)) {
          designator = 2;
          pos += pm.size();
        } else {
          return -1;
        }
        break;
      }
      default:
        if (!StartsWith(text, pos, element.literal)) return -1;
        pos += element.literal.size();
        break;
    }
  }
  if (designator != 0) {
    if (fields.wHour == 0 || fields.wHour > 12) return -2;
    if (designator == 1 && fields.wHour == 12) fields.wHour = 0;
    if (designator == 2 && fields.wHour < 12) fields.wHour = static_cast<WORD>(fields.wHour + 12);
  }
  fields.wMilliseconds = 0;
  uint64_t seconds = 0;
  if (!SecondsFromCalendar(fields, seconds)) return -2;
  const DateTime parsed = DateTime::FromSecondsSince1970(seconds);
  if (!parsed.IsValid()) return -2;
  value = parsed;
  return 0;
}

}  // namespace Common
