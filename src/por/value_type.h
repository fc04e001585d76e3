// The seventeen value types of units: their index, their name and the C++ type that stores them.
//
// The index is a value type's identity: it orders values of different types (a lower index sorts
// first) and numbers the visit operations. Type::kNone (17) means "no value type".
#ifndef VELRUN_POR_VALUE_TYPE_H_
#define VELRUN_POR_VALUE_TYPE_H_

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"

namespace Por {

using Blob = std::vector<uint8_t>;

namespace Type {
enum Index : int {
  kNil = 0,
  kBoolean = 1,
  kByte = 2,
  kSByte = 3,
  kWord = 4,
  kSWord = 5,
  kDWord = 6,
  kSDWord = 7,
  kQWord = 8,
  kSQWord = 9,
  kDouble = 10,
  kBlob = 11,
  kGuid = 12,
  kString = 13,
  kError = 14,
  kArray = 15,
  kComposite = 16,
  kNone = 17,
};
}  // namespace Type

// X(Name, stored type, index) for the scalar and the complex value types, in index order.
#define VELRUN_POR_SCALAR_TYPES(X) \
  X(Boolean, bool, 1)              \
  X(Byte, uint8_t, 2)              \
  X(SByte, int8_t, 3)              \
  X(Word, uint16_t, 4)             \
  X(SWord, int16_t, 5)             \
  X(DWord, uint32_t, 6)            \
  X(SDWord, int32_t, 7)            \
  X(QWord, uint64_t, 8)            \
  X(SQWord, int64_t, 9)            \
  X(Double, double, 10)
#define VELRUN_POR_COMPLEX_TYPES(X) \
  X(Blob, ::Por::Blob, 11)          \
  X(Guid, ::Common::Guid, 12)       \
  X(String, ::Common::WString, 13)  \
  X(Error, ::Common::Error, 14)

// The index of the value type stored as T.
template <class T>
struct TypeIndexOf;
#define VELRUN_POR_TYPE_INDEX(name, type, index) \
  template <>                                    \
  struct TypeIndexOf<type> {                     \
    static constexpr int value = index;          \
  };
VELRUN_POR_SCALAR_TYPES(VELRUN_POR_TYPE_INDEX)
VELRUN_POR_COMPLEX_TYPES(VELRUN_POR_TYPE_INDEX)
#undef VELRUN_POR_TYPE_INDEX

static_assert(sizeof(Common::Guid) == 16, "a GUID value is 16 bytes");
static_assert(sizeof(double) == 8, "a Double value is IEEE 754 binary64");

namespace Util {

// "nil", "boolean", ... "composite" for 0..16; any other index gives its decimal text.
Common::WString GetValueTypeName(int index);
// The narrow form of the same names; null outside 0..16.
const char* GetValueTypeNarrowName(int index);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_VALUE_TYPE_H_
