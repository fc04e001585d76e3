#include "binding/service_errors.h"

namespace Binding {

const Common::ErrorFieldsKind& ServiceIdErrorKind() {
  static const Common::ErrorFieldsKind kind{{"ServiceID", Common::ErrorFieldType::kNumber}};
  return kind;
}

const Common::ErrorFieldsKind& ComponentIdErrorKind() {
  static const Common::ErrorFieldsKind kind{{"ComponentID", Common::ErrorFieldType::kNumber}};
  return kind;
}

Common::Error MakeServiceError(Common::LineTag tag, uint32_t code, const Common::WChar* text, uint64_t service_id) {
  return Common::Error::CreateWithFields(tag, code, text, ServiceIdErrorKind(), {service_id});
}

Common::Error MakeComponentError(Common::LineTag tag, uint32_t code, const Common::WChar* text,
                                 uint64_t component_id) {
  return Common::Error::CreateWithFields(tag, code, text, ComponentIdErrorKind(), {component_id});
}

}  // namespace Binding
