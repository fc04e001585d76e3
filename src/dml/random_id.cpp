#include "dml/random_id.h"

#include "dml/dml_error.h"

namespace Dml {

Common::Guid NewRandomId(Common::LineTag tag) {
  Common::Guid id;
  if (!Common::GuidTemplate::Generate(id)) throw MakeError(tag, ErrorCode::kGeneral, Common::Msg::DmlNoRandomId);
  return id;
}

}  // namespace Dml
