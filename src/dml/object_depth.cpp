#include "dml/object_depth.h"

#include "dml/dml_error.h"
#include "por/limits.h"
#include "por/util/unit_depth.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/object_depth.cpp");

}  // namespace

void CheckObjectDepth(const Por::View::Unit& unit) {
  if (Por::Util::UnitDepth(unit, Por::kMaxUnitNesting) > Por::kMaxUnitNesting)
    throw MakeError(VELRUN_TAG(1), ErrorCode::kUnsupportedObjectFormat, Common::Msg::DmlUnsupportedFormat);
}

}  // namespace Dml
