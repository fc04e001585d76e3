#include "common/named_errors.h"

namespace Common {
namespace {

// Function-local, so that errors can be raised from any static initializer.
const ErrorFieldsKind& ErrnoErrors() {
  static const ErrorFieldsKind kind{{"Errno", ErrorFieldType::kNumber}};
  return kind;
}
const ErrorFieldsKind& TokenErrors() {
  static const ErrorFieldsKind kind{{"token", ErrorFieldType::kWide}};
  return kind;
}
const ErrorFieldsKind& SubtokenErrors() {
  static const ErrorFieldsKind kind{{"token", ErrorFieldType::kWide}, {"subtoken", ErrorFieldType::kWide}};
  return kind;
}

}  // namespace

Error NewErrnoError(LineTag tag, uint32_t code, int errno_value) {
  return Error::CreateWithFields(tag, code, nullptr, ErrnoErrors(), {static_cast<int64_t>(errno_value)});
}

Error NewTokenError(LineTag tag, uint32_t code, const WString& text, const WString& token) {
  return Error::CreateWithFields(tag, code, text, TokenErrors(), {token});
}

Error NewTokenError(LineTag tag, uint32_t code, const WString& text, const WString& token,
                    const WString& subtoken) {
  return Error::CreateWithFields(tag, code, text, SubtokenErrors(), {token, subtoken});
}

}  // namespace Common
