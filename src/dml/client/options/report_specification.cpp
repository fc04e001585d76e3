#include "dml/client/options/report_specification.h"

#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/util/unit_to_text.h"
#include "por/util/view_decorators.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/options/report_specification.cpp");

const Por::NameRef kObjectId("ObjectID");

// The pattern without its "ObjectID" traits; it keeps the pattern alive.
class KeyView final : public Por::View::ExcludeTraitUnit {
 public:
  explicit KeyView(std::shared_ptr<const Por::View::Unit> pattern)
      : ExcludeTraitUnit(*pattern, kObjectId), pattern_(std::move(pattern)) {}

 private:
  std::shared_ptr<const Por::View::Unit> pattern_;
};

// Removes the traits bearing one of the names from the unit and from every unit below it (trait
// values are not entered); adds the number removed to `removed`. Answers whether the unit must turn
// into a bare Nil: it lost traits, has none left and is not a composite, so it would now ask for its
// own value and select fewer objects than before instead of more.
bool RelaxUnit(Por::Construction::Unit& unit, const std::vector<Por::NameRef>& names,
               Por::Construction::UnitFactory& factory, uint32_t& removed) {
  size_t here = 0;
  for (const Por::NameRef& name : names) here += unit.GetTraits().Remove(name);
  removed += static_cast<uint32_t>(here);
  if (Por::Construction::CompositeValue* composite = Por::Util::FindConstructionCompositeValue(unit)) {
    std::vector<std::unique_ptr<Por::Construction::Property>> loosened;
    auto each = Por::MakeProcessor<Por::Construction::Property>([&](Por::Construction::Property& property) {
      if (RelaxUnit(property.GetUnit(), names, factory, removed)) {
        loosened.push_back(factory.CreateProperty(property.GetName(), factory.CreateNil()));
      }
      return false;
    });
    composite->ForEach(each);
    for (std::unique_ptr<Por::Construction::Property>& property : loosened) composite->Set(std::move(property));
    return false;
  }
  if (Por::Construction::ArrayValue* array = Por::Util::FindConstructionArrayValue(unit)) {
    // Elements are values to compare, never loosened.
    auto each = Por::MakeProcessor<Por::Construction::Unit>([&](Por::Construction::Unit& element) {
      RelaxUnit(element, names, factory, removed);
      return false;
    });
    array->ForEach(each);
  }
  return here > 0 && !Por::Util::HasTraits(unit);
}

// Whether RelaxUnit would remove a trait from the unit: one of the names on it or on a unit below
// it, through the same properties and elements. Reads only.
bool HoldsAnyTrait(const Por::View::Unit& unit, const std::vector<Por::NameRef>& names) {
  for (const Por::NameRef& name : names) {
    if (Por::Util::HasTrait(unit, name)) return true;
  }
  bool found = false;
  auto below = [&](const Por::View::Unit& inner) { return found = HoldsAnyTrait(inner, names); };
  Por::Util::WithComposite(unit, [&](const Por::View::CompositeValue& composite) {
    auto each = Por::MakeProcessor<const Por::View::Property>(
        [&](const Por::View::Property& property) { return below(property.GetUnit()); });
    composite.ForEach(each);
  });
  Por::Util::WithArray(unit, [&](const Por::View::ArrayValue& array) {
    auto each = Por::MakeProcessor<const Por::View::Unit>(below);
    array.ForEach(each);
  });
  return found;
}

}  // namespace

ReportSpecification::ReportSpecification(const ViewSpec& view, Por::Construction::UnitFactory& factory)
    : ReportSpecification(view.pattern, view.options, factory) {}

ReportSpecification::ReportSpecification(std::shared_ptr<const Por::View::Unit> pattern,
                                         std::shared_ptr<const Por::View::Unit> options,
                                         Por::Construction::UnitFactory& factory)
    : pattern_(std::move(pattern)),
      options_(std::move(options)),
      factory_(&factory),
      keys_(std::make_shared<KeySet>()) {
  if (pattern_ == nullptr) throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlInvalidArgument);
  key_view_ = std::make_shared<KeyView>(pattern_);
}

RelaxedSpecification ReportSpecification::Relax(const std::vector<Por::NameRef>& names) const {
  // Most patterns hold none of the traits: they are not copied.
  if (!HoldsAnyTrait(*pattern_, names)) {
    RelaxedSpecification same{ReportSpecification(pattern_, options_, *factory_), 0};
    same.specification.keys_->insert(keys_->begin(), keys_->end());
    return same;
  }
  std::unique_ptr<Por::Construction::Unit> pattern = Por::Util::CopyUnit(*pattern_, *factory_);
  uint32_t removed = 0;
  if (RelaxUnit(*pattern, names, *factory_, removed)) pattern = factory_->CreateNil();
  RelaxedSpecification relaxed{ReportSpecification(std::move(pattern), options_, *factory_), removed};
  relaxed.specification.keys_->insert(keys_->begin(), keys_->end());
  return relaxed;
}

bool ReportSpecification::PatternHasObjectId() const { return Por::Util::HasTrait(*pattern_, kObjectId); }
bool ReportSpecification::HasSorting() const { return ReportOptions::HasSorting(options_.get()); }
bool ReportSpecification::HasLimit() const { return ReportOptions::HasLimit(options_.get()); }
bool ReportSpecification::HasCounter() const { return ReportOptions::HasCounter(options_.get()); }
bool ReportSpecification::IsReverseReportOrder() const { return ReportOptions::IsReverseReportOrder(options_.get()); }

std::shared_ptr<std::vector<Por::Util::SortingSpec>> ReportSpecification::GetSorting() const {
  if (!HasSorting()) return nullptr;
  return std::make_shared<std::vector<Por::Util::SortingSpec>>(ReportOptions::ReadSorting(options_.get()));
}

uint32_t ReportSpecification::GetLimit() const { return ReportOptions::GetLimit(options_.get()); }
uint32_t ReportSpecification::GetOffset() const { return ReportOptions::GetOffset(options_.get()); }

const Por::View::Unit& ReportSpecification::GetCounterObjectTemplate() const {
  return ReportOptions::GetCounterObjectTemplate(options_.get());
}

void ReportSpecification::AddKeys(const std::shared_ptr<const KeySet>& keys) {
  if (keys != nullptr) keys_->insert(keys->begin(), keys->end());
}

ReportSpecification ReportSpecification::Excluding(const KeySet& ids) const {
  ReportSpecification copy(*this);
  copy.keys_ = std::make_shared<KeySet>(*keys_);
  copy.keys_->insert(ids.begin(), ids.end());
  return copy;
}

ReportSpecification ReportSpecification::WithoutOffset() const {
  ReportSpecification copy(*this);
  copy.keys_ = std::make_shared<KeySet>(*keys_);
  if (ReportOptions::HasOffset(options_.get())) copy.options_ = ReportOptions::WithoutOffset(options_.get(), *factory_);
  return copy;
}

ReportSpecification ReportSpecification::InForwardOrder() const {
  ReportSpecification copy(*this);
  copy.keys_ = std::make_shared<KeySet>(*keys_);
  if (IsReverseReportOrder()) copy.options_ = ReportOptions::WithoutReverseOrder(options_.get(), *factory_);
  return copy;
}

Common::Error ReportSpecification::MakeInvalidError(Common::LineTag tag, const Common::Error& cause) const {
  Common::Error error =
      MakeError(tag, ErrorCode::kInvalidRequest, Common::Msg::DmlInvalidRequest, Por::Util::UnitToText(*pattern_),
                options_ != nullptr ? Por::Util::UnitToText(*options_) : Common::WString(u"---"));
  error.SetCause(cause);
  return error;
}

}  // namespace Dml
