#include "dml/object_names.h"

#include "por/flat/unit_tuples.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

// A Nil marked "Removed": the diff takes the property away.
bool IsRemoval(const Por::View::Unit& unit) {
  return Por::Util::GetValueTypeIndex(unit) == Por::Type::kNil &&
         Por::Util::HasTrait(unit, Por::Util::DiffMarker::kRemoved);
}

// A trait record whose new side is a removal: the diff takes the trait away.
bool IsTraitRemoval(const Por::View::Unit& record) {
  if (!Por::Util::HasTrait(record, Por::Util::DiffMarker::kFullDiff)) return false;
  const Por::View::Property* next = Por::Util::FindProperty(record, Por::NameRef(Por::Util::DiffMarker::kNewValue));
  return next != nullptr && IsRemoval(next->GetUnit());
}

// `diff`: the names of a diff, where a removal passes whatever its name.
void Check(const Por::View::Unit& unit, bool diff) {
  auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    if (!(diff && IsTraitRemoval(trait.GetValue()))) Por::Flat::CheckPredicateName(trait.GetName());
    return false;
  });
  unit.GetTraits().ForEach(each_trait);
  if (Por::Util::GetValueTypeIndex(unit) != Por::Type::kComposite) return;
  auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
    const Por::View::Unit& value = property.GetUnit();
    if (diff && IsRemoval(value)) return false;
    Por::Flat::CheckPredicateName(property.GetName());
    Check(value, diff);
    return false;
  });
  Por::Util::EnumerateProperties(unit, each_property);
}

}  // namespace

void CheckObjectNames(const Por::View::Unit& object) { Check(object, false); }

void CheckDiffNames(const Por::View::Unit& diff) { Check(diff, true); }

}  // namespace Dml
