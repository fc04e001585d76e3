// The two error kinds of the binding layer with a named number field: "ServiceID" (the component
// code of the service an error concerns) and "ComponentID" (the interface a request names).
#ifndef VELRUN_BINDING_SERVICE_ERRORS_H_
#define VELRUN_BINDING_SERVICE_ERRORS_H_

#include <cstdint>

#include "common/error.h"
#include "common/error_record.h"
#include "common/line_tag.h"
#include "common/types.h"

namespace Binding {

const Common::ErrorFieldsKind& ServiceIdErrorKind();
const Common::ErrorFieldsKind& ComponentIdErrorKind();

// `text` may be null. Code 0 gives success.
Common::Error MakeServiceError(Common::LineTag tag, uint32_t code, const Common::WChar* text, uint64_t service_id);
Common::Error MakeComponentError(Common::LineTag tag, uint32_t code, const Common::WChar* text, uint64_t component_id);

}  // namespace Binding

#endif  // VELRUN_BINDING_SERVICE_ERRORS_H_
