#include "dml/client/options/errors.h"

#include "dml/dml_error.h"
#include "por/util/unit_to_text.h"

namespace Dml {
namespace Errors {

Common::Error MakeObjectNotFound(Common::LineTag tag, const Por::View::Unit& unit) {
  return MakeError(tag, ErrorCode::kObjectNotFound, Common::Msg::DmlObjectNotFound, Por::Util::UnitToText(unit));
}

Common::Error MakeObjectNotFoundMultiple(Common::LineTag tag) {
  return Common::Error::CreateWithText(
      tag, ErrorCode::kObjectNotFound, FillTemplate(Common::CatalogueText(Common::Msg::DmlObjectNotFound), "multiple"));
}

Common::Error MakeObjectExists(Common::LineTag tag, const Por::View::Unit& unit) {
  return MakeError(tag, ErrorCode::kObjectExists, Common::Msg::DmlObjectExists, Por::Util::UnitToText(unit));
}

Common::Error MakeCannotUpdate(Common::LineTag tag, const Por::View::Unit& unit) {
  return MakeError(tag, ErrorCode::kCannotUpdate, Common::Msg::DmlCannotUpdate, Por::Util::UnitToText(unit));
}

Common::Error MakeCompositeStoreFailure(Common::LineTag tag, const Common::WString& operation) {
  return MakeError(tag, ErrorCode::kCompositeStoreFailure, Common::Msg::DmlCompositeStoreFailure, operation);
}

Common::Error MakeCustomStoreFailure(Common::LineTag tag, const Common::WString& store) {
  return MakeError(tag, ErrorCode::kCustomStoreFailure, Common::Msg::DmlCustomStoreFailure, store);
}

bool IsObjectNotFound(const Common::Error& error) { return error.HasCode(ErrorCode::kObjectNotFound); }
bool IsObjectExists(const Common::Error& error) { return error.HasCode(ErrorCode::kObjectExists); }

}  // namespace Errors
}  // namespace Dml
