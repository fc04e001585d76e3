// Errors of the unit model (module 0xFA): the exception type, the codes and the builders.
//
// Por::ModuleError carries the same error chain as Common::Error and is caught by a handler for
// Common::Error; no handler tells the two apart. Texts are catalogue entries whose "{0}".."{2}"
// are filled with the site's values.
#ifndef VELRUN_POR_MODULE_ERROR_H_
#define VELRUN_POR_MODULE_ERROR_H_

#include <cstdint>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/types.h"

namespace Por {

class NameRef;

class ModuleError : public Common::Error {
 public:
  ModuleError() = default;
  explicit ModuleError(const Common::Error& error) : Common::Error(error) {}
};

namespace ErrorCode {
constexpr uint32_t kGeneral = 0xFA0001;
constexpr uint32_t kTypeMismatch = 0xFA000A;
constexpr uint32_t kNullUnit = 0xFA000B;
constexpr uint32_t kMergeFailed = 0xFA000C;
constexpr uint32_t kPropertyNotFound = 0xFA000D;
constexpr uint32_t kPattern = 0xFA000E;
constexpr uint32_t kOutOfRange = 0xFA000F;
constexpr uint32_t kAssignProperties = 0xFA0010;
constexpr uint32_t kAssignTypes = 0xFA0011;
constexpr uint32_t kAssignTraits = 0xFA0012;
constexpr uint32_t kArrayElementNotFound = 0xFA0016;
constexpr uint32_t kSerialization = 0xFA0019;
constexpr uint32_t kBranchNotFound = 0xFA001B;
constexpr uint32_t kTraitNotUnique = 0xFA001C;
constexpr uint32_t kTraitNotFound = 0xFA001D;
constexpr uint32_t kUnitEmpty = 0xFA001E;
constexpr uint32_t kNullSearchRoot = 0xFA001F;
constexpr uint32_t kElementNotFound = 0xFA0020;
}  // namespace ErrorCode

// An error whose text is the catalogue entry `text` with "{0}".."{2}" filled by the values (through
// Core::FormatTokens). Without values the record references the catalogue text instead of copying it.
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text);
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0);
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0,
                        const Common::WString& v1);
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0,
                        const Common::WString& v1, const Common::WString& v2);
// Throws MakeError(...) as Por::ModuleError.
template <class... V>
[[noreturn]] void ThrowModuleError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const V&... values) {
  throw ModuleError(MakeError(tag, code, text, values...));
}

namespace Util {

// 0xFA000A "... Expected object type is '{0}', actual object type is '{1}'." (type names).
Common::Error MakeTypeMismatchError(int expected, int actual);
[[noreturn]] void ThrowTypeMismatch(int expected, int actual);
// 0xFA000A "POR: Object internal structure mismatch."
Common::Error MakeUnexpectedValueTypeError();
[[noreturn]] void ThrowUnexpectedValueType();
// 0xFA000A "POR: There is a mismatch in object property '{0}'. ..."
Common::Error MakePropertyTypeMismatchError(const NameRef& property, int expected, int actual);
// 0xFA000A "... Actual object of type '{0}' is not expected."
Common::Error MakeUnexpectedTypeError(int actual);
// 0xFA000B "POR: Null units are forbidden."
[[noreturn]] void ThrowNullUnit();
// 0xFA000F "POR: Out of range."
[[noreturn]] void ThrowOutOfRange();

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_MODULE_ERROR_H_
