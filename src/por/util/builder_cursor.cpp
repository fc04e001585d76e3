#include "por/util/builder_cursor.h"

namespace Por {
namespace Util {

BuilderCursor::BuilderCursor(Construction::UnitFactory& factory)
    : builder_(std::make_shared<UnitAccumulator>(factory)), factory_(&factory) {}

BuilderCursor BuilderCursor::BuilderCursorInto(std::unique_ptr<Construction::Unit> unit,
                                               Construction::UnitFactory& factory) {
  return BuilderCursor(std::shared_ptr<UnitBuilder>(UnitAccumulator::UnitAccumulatorInto(std::move(unit), factory)),
                       factory);
}

BuilderCursor& BuilderCursor::String(const std::string& v) {
  builder_->String(Common::WidenBytes(std::string_view(v.c_str())));
  return *this;
}

BuilderCursor& BuilderCursor::Unit(const View::Unit& unit) {
  UnitConstructingWalker walker(*this);
  WalkValueFirstGuide guide;
  Walk(unit, guide, walker);
  return *this;
}

BuilderCursor& BuilderCursor::UnitContent(const View::Unit& unit) {
  UnitConstructingWalker walker(*this);
  WalkValueFirstGuide guide;
  WalkContent(unit, guide, walker);
  return *this;
}

}  // namespace Util
}  // namespace Por
