#include "dml/client/options/pattern_factory.h"

#include "dml/object_key.h"
#include "por/util/patterns.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/view_decorators.h"

namespace Dml {
namespace {

constexpr char kObjectId[] = "ObjectID";

class UnitSimilarity final : public ObjectPattern {
 public:
  explicit UnitSimilarity(std::shared_ptr<const Por::View::Unit> pattern) : pattern_(std::move(pattern)) {}
  bool Matches(const Por::View::Unit& object) const override { return Por::Util::MatchesPattern(object, *pattern_); }

 private:
  const std::shared_ptr<const Por::View::Unit> pattern_;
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
