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

int64_t ReadNumberText(const Common::WString& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Accumulated as a negative number, which reaches the minimum.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    if (value < (kMin + digit) / 10) return negative ? kMin : std::numeric_limits<int64_t>::max();
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

Common::WString SqliteValueBindings::BindNumberText(const Common::WString& text) {
  return BindNumber(ReadNumberText(text));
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
