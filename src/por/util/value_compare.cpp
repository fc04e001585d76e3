#include "por/util/value_compare.h"

#include <algorithm>

#include "por/util/binary_value_operation.h"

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

int CompareGuids(const Common::Guid& left, const Common::Guid& right) {
  if (Common::Guid::Compare(left, right)) return -1;
  return Common::Guid::Compare(right, left) ? 1 : 0;
}

int CompareErrors(const Common::Error& left, const Common::Error& right) {
  return CompareScalars(left.GetCode(), right.GetCode());
}

}  // namespace Util
}  // namespace Por
