#include "dml/client/options/report_specification.h"

#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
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
  std::unique_ptr<Por::Construction::Unit> pattern = Por::Util::CopyUnit(*pattern_, *factory_);
  uint32_t removed = 0;
  for (const Por::NameRef& name : names) removed += Por::Util::RemoveTraitsRecursively(*pattern, name);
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

Common::Error ReportSpecification::MakeInvalidError(Common::LineTag tag, const Common::Error& cause) const {
  Common::Error error =
      MakeError(tag, ErrorCode::kInvalidRequest, Common::Msg::DmlInvalidRequest, Por::Util::UnitToText(*pattern_),
                options_ != nullptr ? Por::Util::UnitToText(*options_) : Common::WString(u"---"));
  error.SetCause(cause);
  return error;
}

}  // namespace Dml
