#include "dml/client/extensions/extension_config.h"

#include "dml/client/extensions/child_holders.h"
#include "dml/client/options/report_options.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

const Por::NameRef kStrict("Strict");
const Por::NameRef kJoin("Join");
const Por::NameRef kJoinById("JoinById");

// Stops at the first unit that carries the trait.
class FirstPath final : public Por::Util::PathConsumer {
 public:
  bool OnPath(const Common::WString&) override {
    found = true;
    return true;
  }
  bool found = false;
};

bool HasTraitAnywhere(const Por::View::Unit& unit, const Por::NameRef& name) {
  if (Por::Util::HasTrait(unit, name)) return true;
  FirstPath first;
  Por::Util::EnumerateTraitPaths(unit, name, first, true);
  return first.found;
}

}  // namespace

const Por::NameRef kCountTrait("Count");
const Por::NameRef kResolveAttachTrait("ResolveAttach");

std::shared_ptr<const Por::View::Unit> CounterExtensionConfig::ExtractExtensionUnit(const Por::View::Unit& pattern,
                                                                                    const Common::WString& path) {
  const Por::View::Unit& unit = Por::Util::GetUnitByPath(path, pattern);
  return Por::Util::CopyUnitShared(Por::Util::GetUniqueTraitValue(unit, kCountTrait), GetUnitFactory());
}

std::shared_ptr<ChildHolder> CounterExtensionConfig::CreateChildHolder(const UnitPtr& options, UnitPtr parent,
                                                                       std::shared_ptr<const ExtensionPoints> points) {
  return CounterChildHolder::Create(GetUnitFactory(), GetPostOffice(), options, std::move(parent), *points);
}

bool ResolveAttachConfig::AcceptsParent(const Por::View::Unit& parent, const ExtensionPoint& point) {
  return !IsStrictResolvePoint(*point.unit) || Por::Util::FindUnitAlongPath(point.path, parent) != nullptr;
}

std::shared_ptr<const Por::View::Unit> ResolveAttachConfig::ExtractExtensionUnit(const Por::View::Unit& pattern,
                                                                                 const Common::WString& path) {
  const Por::View::Unit& unit = Por::Util::GetUnitByPath(path, pattern);
  IsStrictResolvePoint(unit);  // a doubled "ResolveAttach" or "Strict" fails the request here
  return Por::Util::CopyUnitShared(unit, GetUnitFactory());
}

std::shared_ptr<ChildHolder> ResolveAttachConfig::CreateChildHolder(const UnitPtr& options, UnitPtr parent,
                                                                    std::shared_ptr<const ExtensionPoints> points) {
  return ResolveAttachChildHolder::Create(GetUnitFactory(), GetPostOffice(), options, std::move(parent), *points);
}

bool IsStrictResolvePoint(const Por::View::Unit& extension_unit) {
  const Por::View::Unit* value = Por::Util::FindUniqueTraitValue(extension_unit, kResolveAttachTrait);
  if (value == nullptr) return true;
  const Por::View::Unit* strict = Por::Util::FindUniqueTraitValue(*value, kStrict);
  if (strict == nullptr || Por::Util::GetValueTypeIndex(*strict) != Por::Type::kBoolean) return true;
  return Por::Util::GetUnitValue<bool>(*strict);
}

bool ExtensionContext::AcceptsParent(const Por::View::Unit& parent) const {
  for (const ExtensionPoint& point : *points) {
    if (!config->AcceptsParent(parent, point)) return false;
  }
  return true;
}

UnitPtr MakeCountingOptions(const UnitPtr& options, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> counting =
      options ? Por::Util::CopyUnit(*options, factory) : factory.CreateComposite();
  ReportOptions::EnableCounter(*counting, factory);
  ReportOptions::SetLimit(*counting, 0xFFFFFFFF, factory);
  return UnitPtr(std::move(counting));
}

bool HasJoinTrait(const Por::View::Unit& unit) {
  return HasTraitAnywhere(unit, kJoinById) || HasTraitAnywhere(unit, kJoin);
}

}  // namespace Dml
