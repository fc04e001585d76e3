#include "por/value_type.h"

#include "common/number_format.h"

namespace Por {
namespace Util {
namespace {

const char* const kTypeNames[] = {"nil",    "boolean", "byte",   "sbyte", "word",  "sword",
                                  "dword",  "sdword",  "qword",  "sqword", "double", "blob",
                                  "guid",   "string",  "error",  "array", "composite"};

}  // namespace

const char* GetValueTypeNarrowName(int index) {
  return index >= Type::kNil && index < Type::kNone ? kTypeNames[index] : nullptr;
}

Common::WString GetValueTypeName(int index) {
  if (const char* name = GetValueTypeNarrowName(index)) return Common::WidenBytes(name);
  return Common::WidenBytes(Common::SignedDecimalText(index));
}

}  // namespace Util
}  // namespace Por
