#include "dml/sql/value_bindings.h"

#include <cstdio>
#include <limits>
#include <string>

namespace Dml {
namespace {

Common::WString Placeholder(const char* prefix, size_t number) {
  char text[32];
  std::snprintf(text, sizeof(text), "%s%zu", prefix, number);
  return Common::WidenBytes(text);
}

}  // namespace

namespace {

// Reads the number at the start of `text` (see ReadNumberText); false when it lies outside the
// 64-bit range, `value` then saturated and `digits` its sign and digits.
bool ReadNumber(const Common::WString& text, int64_t& value, Common::WString* digits) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const size_t start = negative ? i - 1 : i;  // a "+" is left out of the digits
  // Accumulated as a negative number, which reaches the minimum.
  int64_t sum = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    if (sum < (kMin + digit) / 10) {
      value = negative ? kMin : std::numeric_limits<int64_t>::max();
      if (digits != nullptr) {
        size_t end = i;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
        *digits = text.substr(start, end - start);
      }
      return false;
    }
    sum = sum * 10 - digit;
  }
  if (!negative && sum == kMin) {
    value = std::numeric_limits<int64_t>::max();
    if (digits != nullptr) *digits = text.substr(start, i - start);
    return false;
  }
  value = negative ? sum : -sum;
  return true;
}

}  // namespace

int64_t ReadNumberText(const Common::WString& text) {
  int64_t value = 0;
  ReadNumber(text, value, nullptr);
  return value;
}

bool NumberTextOutOfRange(const Common::WString& text, Common::WString& digits) {
  int64_t value = 0;
  return !ReadNumber(text, value, &digits);
}

Common::WString SqliteValueBindings::BindNumberText(const Common::WString& text) {
  int64_t value = 0;
  Common::WString digits;
  // Beyond 64 bits (a QWord from 2^63 on) SQLite keeps the number as a REAL; the digits bound as
  // text take the same conversion through the column's numeric affinity.
  if (!ReadNumber(text, value, &digits)) return BindString(digits);
  return BindNumber(value);
}

Common::WString SqliteValueBindings::BindNumber(int64_t value) {
  numbers_.push_back(value);
  return Placeholder("@n", numbers_.size() - 1);
}

Common::WString SqliteValueBindings::BindString(const Common::WString& text) {
  strings_.push_back(text);
  return Placeholder("@s", strings_.size() - 1);
}

void SqliteValueBindings::Apply(ValueBindingsProcessor& processor) {
  char name[32];
  for (size_t i = 0; i < numbers_.size(); ++i) {
    std::snprintf(name, sizeof(name), "@n%zu", i);
    processor.BindNumber(name, numbers_[i]);
  }
  for (size_t i = 0; i < strings_.size(); ++i) {
    std::snprintf(name, sizeof(name), "@s%zu", i);
    processor.BindString(name, strings_[i]);
  }
}

}  // namespace Dml
