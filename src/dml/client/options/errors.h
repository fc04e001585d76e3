// Dml::Errors: the store errors that callers test by code (anywhere in an error's chain): an object
// not found, an object that exists already, and failures of composite and custom stores.
#ifndef VELRUN_DML_CLIENT_OPTIONS_ERRORS_H_
#define VELRUN_DML_CLIENT_OPTIONS_ERRORS_H_

#include "common/error.h"
#include "por/view.h"

namespace Dml {
namespace Errors {

// 0xFC001B "DML: An object with ID '{0}' cannot be found." with the unit's printable text.
Common::Error MakeObjectNotFound(Common::LineTag tag, const Por::View::Unit& unit);
// 0xFC001B with "multiple" in place of the id, as a plain error (no "TraceLevel"): several objects
// asked for at once are missing.
Common::Error MakeObjectNotFoundMultiple(Common::LineTag tag);
// 0xFC0020 "DML: Object '{0}' already exists."
Common::Error MakeObjectExists(Common::LineTag tag, const Por::View::Unit& unit);
// 0xFC0024 "DML: Cannot update an object with ID '{0}'."
Common::Error MakeCannotUpdate(Common::LineTag tag, const Por::View::Unit& unit);
// 0xFC0032 "DML: Composite store operation '{0}' has failed." with the operation's name.
Common::Error MakeCompositeStoreFailure(Common::LineTag tag, const Common::WString& operation);
// 0xFC0033 "DML: An error occurred in custom store '{0}'." with the store's name.
Common::Error MakeCustomStoreFailure(Common::LineTag tag, const Common::WString& store);

bool IsObjectNotFound(const Common::Error& error);
bool IsObjectExists(const Common::Error& error);

}  // namespace Errors
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_ERRORS_H_
