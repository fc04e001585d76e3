// Equality and order of the values of two units (their traits take no part).
//
// Values of different types are never equal and order by type index alone. Same-type cells:
// numbers by value (Double equality is IEEE; the Double order is total: NaN after every number and
// equal to NaN, -0.0 equal to 0.0), Blob and String lexicographically by unsigned byte / UTF-16
// code unit with a proper prefix first (CompareForRange orders Strings by code point), Guid in GUID order, Error by the 32-bit code of the top
// record (0 for empty), Array and Composite through the unit comparisons of unit_compare.h.
#ifndef VELRUN_POR_UTIL_VALUE_COMPARE_H_
#define VELRUN_POR_UTIL_VALUE_COMPARE_H_

#include <cmath>
#include <cstring>

#include "por/view.h"

namespace Por {
namespace Util {

bool ValuesEqual(const View::Unit& left, const View::Unit& right);
// -1, 0 or 1.
int CompareValues(const View::Unit& left, const View::Unit& right);

bool ArraysEqual(const View::ArrayValue& left, const View::ArrayValue& right);
bool CompositesEqual(const View::CompositeValue& left, const View::CompositeValue& right);
int CompareArrays(const View::ArrayValue& left, const View::ArrayValue& right);
int CompareComposites(const View::CompositeValue& left, const View::CompositeValue& right);

// The three-way order of the same-type cells, for callers that hold plain values.
template <class T>
int CompareScalars(T left, T right) {
  return left < right ? -1 : (right < left ? 1 : 0);
}
inline int CompareScalars(double left, double right) {
  if (std::isnan(left)) return std::isnan(right) ? 0 : 1;
  if (std::isnan(right)) return -1;
  return left < right ? -1 : (right < left ? 1 : 0);
}
int CompareBlobs(const Blob& left, const Blob& right);
int CompareStrings(const Common::WString& left, const Common::WString& right);
// By code point, as UTF-8 bytes and Python's strings order: a character beyond U+FFFF (a surrogate
// pair) after U+E000..U+FFFF. The order of pattern ranges and sort keys (CompareForRange).
int CompareStringsByCodePoint(const Common::WString& left, const Common::WString& right);
// The order of sort keys: CompareUnits, but two Strings by code point first. The unit model's own order (traits inside
// units, hashes, canonical bytes) stays CompareUnits'.
int CompareForRange(const View::Unit& left, const View::Unit& right);
// The order of the range constraints of patterns: CompareForRange's order of values, but units of
// equal values are equal whatever traits they carry (a key's "PrimaryKey" flag included), as a
// store's rows compare them.
int CompareValuesForRange(const View::Unit& left, const View::Unit& right);
int CompareGuids(const Common::Guid& left, const Common::Guid& right);
int CompareErrors(const Common::Error& left, const Common::Error& right);

// The equality operation of BinaryValueOperation.
struct ValueComparator {
  using Result = bool;
  template <class L, class R>
  bool operator()(const L&, const R&) const {
    return false;
  }
  bool operator()(const View::NilValue&, const View::NilValue&) const { return true; }
  template <class T>
  bool operator()(const View::ScalarValue<T>& left, const View::ScalarValue<T>& right) const {
    return left.Get() == right.Get();
  }
  template <class T>
  bool operator()(const View::ComplexValue<T>& left, const View::ComplexValue<T>& right) const {
    return left.Get() == right.Get();
  }
  bool operator()(const View::ComplexValue<Common::Error>& left, const View::ComplexValue<Common::Error>& right) const {
    return left.Get().GetCode() == right.Get().GetCode();
  }
  bool operator()(const View::ArrayValue& left, const View::ArrayValue& right) const {
    return ArraysEqual(left, right);
  }
  bool operator()(const View::CompositeValue& left, const View::CompositeValue& right) const {
    return CompositesEqual(left, right);
  }
};

// The order operation of BinaryValueOperation.
struct PerformValueCompare {
  using Result = int;
  template <class L, class R>
  int operator()(const L&, const R&) const {
    return L::kTypeIndex < R::kTypeIndex ? -1 : 1;
  }
  int operator()(const View::NilValue&, const View::NilValue&) const { return 0; }
  template <class T>
  int operator()(const View::ScalarValue<T>& left, const View::ScalarValue<T>& right) const {
    return CompareScalars(left.Get(), right.Get());
  }
  int operator()(const View::ComplexValue<Blob>& left, const View::ComplexValue<Blob>& right) const {
    return CompareBlobs(left.Get(), right.Get());
  }
  int operator()(const View::ComplexValue<Common::Guid>& left, const View::ComplexValue<Common::Guid>& right) const {
    return CompareGuids(left.Get(), right.Get());
  }
  int operator()(const View::ComplexValue<Common::WString>& left,
                 const View::ComplexValue<Common::WString>& right) const {
    return CompareStrings(left.Get(), right.Get());
  }
  int operator()(const View::ComplexValue<Common::Error>& left, const View::ComplexValue<Common::Error>& right) const {
    return CompareErrors(left.Get(), right.Get());
  }
  int operator()(const View::ArrayValue& left, const View::ArrayValue& right) const {
    return CompareArrays(left, right);
  }
  int operator()(const View::CompositeValue& left, const View::CompositeValue& right) const {
    return CompareComposites(left, right);
  }
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_VALUE_COMPARE_H_
