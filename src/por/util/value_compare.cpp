#include "por/util/value_compare.h"

#include <algorithm>

#include "por/util/binary_value_operation.h"
#include "por/util/unit_compare.h"

namespace Por {
namespace Util {

bool ValuesEqual(const View::Unit& left, const View::Unit& right) {
  ValueComparator op;
  return BinaryValueOperation(left, right, op, false);
}

int CompareValues(const View::Unit& left, const View::Unit& right) {
  PerformValueCompare op;
  return BinaryValueOperation(left, right, op, 0);
}

int CompareBlobs(const Blob& left, const Blob& right) {
  size_t common = std::min(left.size(), right.size());
  int c = common > 0 ? std::memcmp(left.data(), right.data(), common) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return CompareScalars(left.size(), right.size());
}

int CompareStrings(const Common::WString& left, const Common::WString& right) {
  // char16_t compares as an unsigned 16-bit number: ordinal code-unit order.
  int c = left.compare(right);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {
// UTF-16 code units remapped so that their order is the code points': surrogates above the rest.
inline uint32_t CodePointRank(char16_t unit) {
  if (unit >= 0xE000) return unit - 0x800u;
  if (unit >= 0xD800) return unit + 0x2000u;
  return unit;
}
}  // namespace

int CompareStringsByCodePoint(const Common::WString& left, const Common::WString& right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    if (left[i] != right[i]) return CodePointRank(left[i]) < CodePointRank(right[i]) ? -1 : 1;
  }
  return CompareScalars(left.size(), right.size());
}

namespace {
// Two Strings by code point; 0 for anything else.
struct StringOrder {
  using Result = int;
  template <class L, class R>
  int operator()(const L&, const R&) const {
    return 0;
  }
  int operator()(const View::ComplexValue<Common::WString>& l, const View::ComplexValue<Common::WString>& r) const {
    return CompareStringsByCodePoint(l.Get(), r.Get());
  }
};
}  // namespace

int CompareForRange(const View::Unit& left, const View::Unit& right) {
  StringOrder op;
  const int c = BinaryValueOperation(left, right, op, 0);
  return c != 0 ? c : CompareUnits(left, right);
}

int CompareValuesForRange(const View::Unit& left, const View::Unit& right) {
  StringOrder op;
  const int c = BinaryValueOperation(left, right, op, 0);
  return c != 0 ? c : CompareValues(left, right);
}

int CompareGuids(const Common::Guid& left, const Common::Guid& right) {
  if (Common::Guid::Compare(left, right)) return -1;
  return Common::Guid::Compare(right, left) ? 1 : 0;
}

int CompareErrors(const Common::Error& left, const Common::Error& right) {
  return CompareScalars(left.GetCode(), right.GetCode());
}

}  // namespace Util
}  // namespace Por
