#include "por/util/path_cursor.h"

#include "por/module_error.h"
#include "por/util/paths.h"
#include "por/util/traits.h"
#include "por/util/unit_locator.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/path_cursor.cpp");

bool BeginsWithSeparator(Common::WStringView text) { return !text.empty() && (text[0] == u'.' || text[0] == u'^'); }

}  // namespace

Construction::Unit& UnitPathTrait::Resolve() const {
  Common::WString name = Common::WidenBytes(name_);
  if (root_ == nullptr) {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorSelectorEmptyUnit, name, path_);
  }
  Construction::Unit* unit = FindConstructionUnitByPath(path_, *root_);
  if (unit == nullptr) {
    throw MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorSelectorTraitNotFound, name, path_);
  }
  return *unit;
}

void UnitPathTrait::AddString(const Common::WString& text) const {
  std::unique_ptr<Construction::Unit> value = factory_->CreateString(text);
  AddTrait(Resolve(), NameRef(name_), std::move(value), *factory_);
}

UnitPathCursor::UnitPathCursor(Construction::UnitFactory& factory)
    : root_(factory.CreateComposite()), factory_(&factory) {}

UnitPathCursor UnitPathCursor::Child(const std::string& text) const {
  if (!text.empty() && (text[0] == '.' || text[0] == '^')) return Append(Common::WidenBytes(text));
  return UnitPathCursor(*this, AppendPathSegment(path_, NameRef(text)));
}

UnitPathCursor UnitPathCursor::Append(const Common::WString& path) const {
  if (path.empty()) return *this;
  if (BeginsWithSeparator(path)) return UnitPathCursor(*this, path_ + path);
  return UnitPathCursor(*this, path_ + u"." + path);
}

void UnitPathCursor::Set(std::unique_ptr<Construction::Unit> unit) {
  if (path_.empty()) {
    root_ = std::move(unit);
    return;
  }
  if (unit == nullptr) ThrowNullUnit();
  root_ = PutUnitCopyAtTokenPath(root_, *unit, path_, *factory_);
}

std::shared_ptr<Construction::Unit> UnitPathCursor::GetShared() const {
  if (root_ == nullptr || !HasUnitAtPath(path_, *root_)) return nullptr;
  Construction::Unit* unit = FindConstructionUnitByPath(path_, *root_);
  if (unit == nullptr) {
    throw MakeError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::PorSelectorBadProperty, path_);
  }
  return MakeRootedUnitPointer(*unit, root_);
}

}  // namespace Util
}  // namespace Por
