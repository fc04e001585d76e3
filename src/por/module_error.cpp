#include "por/module_error.h"

#include "common/token_replacer.h"
#include "por/name_ref.h"
#include "por/value_type.h"

namespace Por {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/module_error.cpp");

}  // namespace

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text) {
  return Common::Error::CreateWithText(tag, code, Common::MessageCatalogue::Wide(text));
}

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0) {
  return Common::Error::CreateWithText(tag, code, Core::FormatTokens(Common::CatalogueText(text), v0));
}

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0,
                        const Common::WString& v1) {
  return Common::Error::CreateWithText(tag, code, Core::FormatTokens(Common::CatalogueText(text), v0, v1));
}

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0,
                        const Common::WString& v1, const Common::WString& v2) {
  return Common::Error::CreateWithText(tag, code, Core::FormatTokens(Common::CatalogueText(text), v0, v1, v2));
}

namespace Util {

Common::Error MakeTypeMismatchError(int expected, int actual) {
  return MakeError(VELRUN_TAG(1), ErrorCode::kTypeMismatch, Common::Msg::PorTypeMismatch,
                   GetValueTypeName(expected), GetValueTypeName(actual));
}

void ThrowTypeMismatch(int expected, int actual) { throw ModuleError(MakeTypeMismatchError(expected, actual)); }

Common::Error MakeUnexpectedValueTypeError() {
  return MakeError(VELRUN_TAG(2), ErrorCode::kTypeMismatch, Common::Msg::PorStructureMismatch);
}

void ThrowUnexpectedValueType() { throw ModuleError(MakeUnexpectedValueTypeError()); }

Common::Error MakePropertyTypeMismatchError(const NameRef& property, int expected, int actual) {
  return MakeError(VELRUN_TAG(3), ErrorCode::kTypeMismatch, Common::Msg::PorPropertyTypeMismatch,
                   property.ToWString(), GetValueTypeName(expected), GetValueTypeName(actual));
}

Common::Error MakeUnexpectedTypeError(int actual) {
  return MakeError(VELRUN_TAG(4), ErrorCode::kTypeMismatch, Common::Msg::PorUnexpectedType,
                   GetValueTypeName(actual));
}

void ThrowNullUnit() { ThrowModuleError(VELRUN_TAG(5), ErrorCode::kNullUnit, Common::Msg::PorNullUnit); }

void ThrowOutOfRange() { ThrowModuleError(VELRUN_TAG(6), ErrorCode::kOutOfRange, Common::Msg::PorOutOfRange); }

}  // namespace Util
}  // namespace Por
