#include "dml/client/options/pattern_factory.h"

#include "dml/object_key.h"
#include "por/item_processor.h"
#include "por/util/patterns.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/util/view_decorators.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr char kObjectId[] = "ObjectID";

// A Nil pattern without traits matches every object, an empty composite without traits every
// composite.
ObjectPattern::Coverage CoverageOf(const Por::View::Unit& pattern) {
  if (Por::Util::HasTraits(pattern)) return ObjectPattern::Coverage::kTested;
  switch (Por::Util::GetValueTypeIndex(pattern)) {
    case Por::Type::kNil:
      return ObjectPattern::Coverage::kEveryObject;
    case Por::Type::kComposite: {
      bool empty = true;
      Por::Util::WithComposite(pattern, [&](const Por::View::CompositeValue& value) {
        auto any = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property&) {
          empty = false;
          return true;
        });
        value.ForEach(any);
      });
      return empty ? ObjectPattern::Coverage::kEveryComposite : ObjectPattern::Coverage::kTested;
    }
    default:
      return ObjectPattern::Coverage::kTested;
  }
}

class UnitSimilarity final : public ObjectPattern {
 public:
  explicit UnitSimilarity(std::shared_ptr<const Por::View::Unit> pattern)
      : pattern_(std::move(pattern)), coverage_(CoverageOf(*pattern_)) {}
  bool Matches(const Por::View::Unit& object) const override { return Por::Util::MatchesPattern(object, *pattern_); }
  Coverage GetCoverage() const override { return coverage_; }
  std::vector<KeyLookup> GetKeyLookups() const override { return FindKeyLookups(*pattern_); }
  std::vector<KeyLookup> GetValueLookups() const override { return FindValueLookups(*pattern_); }
  std::optional<std::vector<KeyLookup>> GetAlternativeLookups() const override {
    return FindAlternativeLookups(*pattern_);
  }

 private:
  const std::shared_ptr<const Por::View::Unit> pattern_;
  const Coverage coverage_;
};

// The object whose key equals the pattern without its "ObjectID" traits.
class UnitObjectID final : public ObjectPattern {
 public:
  explicit UnitObjectID(std::shared_ptr<const Por::View::Unit> pattern)
      : pattern_(std::move(pattern)), key_(*pattern_, kObjectId) {}
  bool Matches(const Por::View::Unit& object) const override {
    return Por::Util::UnitsEqual(GetObjectKey(object), key_);
  }

 private:
  const std::shared_ptr<const Por::View::Unit> pattern_;
  const Por::View::ExcludeTraitUnit key_;
};

class UnitMatchPatternFactory final : public PatternFactory {
 public:
  std::unique_ptr<ObjectPattern> Create(const std::shared_ptr<const Por::View::Unit>& pattern) const override {
    if (Por::Util::HasTrait(*pattern, kObjectId)) return std::make_unique<UnitObjectID>(pattern);
    return std::make_unique<UnitSimilarity>(pattern);
  }
};

}  // namespace

std::unique_ptr<PatternFactory> NewPatternFactory() { return std::make_unique<UnitMatchPatternFactory>(); }

}  // namespace Dml
