#include "dml/client/options/key_patterns.h"

#include "dml/object_key.h"
#include "por/string_trait.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
#include "por/util/view_decorators.h"

namespace Dml {
namespace {

const Por::NameRef kObjectId("ObjectID");
const Por::NameRef kIs("Is");

}  // namespace

std::unique_ptr<Por::Construction::Unit> MarkObjectId(std::unique_ptr<Por::Construction::Unit> unit,
                                                      Por::Construction::UnitFactory& factory) {
  Por::Util::AddFlagTrait(*unit, kObjectId, factory);
  return unit;
}

std::unique_ptr<Por::Construction::Unit> MakeKeyPattern(const Por::View::Unit& key,
                                                        Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = Por::Util::CopyUnit(key, factory);
  if (!HasKeyTrait(*pattern)) Por::Util::AddFlagTrait(*pattern, kPrimaryKeyTrait, factory);
  return MarkObjectId(std::move(pattern), factory);
}

std::unique_ptr<Por::Construction::Unit> MakeTypePattern(const Common::WString& type,
                                                         Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = factory.CreateComposite();
  Por::Construction::AddStringTrait(*pattern, kIs, type, factory);
  return pattern;
}

ViewSpec MakeTypeViewSpec(const Common::WString& type, Por::Construction::UnitFactory& factory) {
  return ViewSpec(MakeTypePattern(type, factory), nullptr);
}

ViewSpec WithOptions(const ViewSpec& view, std::shared_ptr<const Por::View::Unit> options) {
  return ViewSpec(view.pattern, std::move(options));
}

std::unique_ptr<const Por::View::Unit> AsForeignKey(const Por::View::Unit& unit) {
  return std::make_unique<Por::View::ReplaceTraitUnit>(unit, kPrimaryKeyTrait, kForeignKeyTrait);
}

std::unique_ptr<const Por::View::Unit> AsPrimaryKey(const Por::View::Unit& unit) {
  return std::make_unique<Por::View::ReplaceTraitUnit>(unit, kForeignKeyTrait, kPrimaryKeyTrait);
}

}  // namespace Dml
