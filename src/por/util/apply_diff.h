// Diff application: a base unit and a diff unit (see diff.h) give a new unit, the patched copy of
// the base. The inputs are only read; the result shares nothing with them.
//
// Applying CreatePackedDiff(old, new) to old gives a unit equal to new (the same canonical bytes),
// as long as the units carry no traits named like the diff markers. Application also understands
// the markers only composed diffs carry: "AddOrUpdate", "StateDeclaration", the state arithmetic
// traits, per-element "Added"/"Removed" in arrays, plain "Added"/"Removed" traits.
#ifndef VELRUN_POR_UTIL_APPLY_DIFF_H_
#define VELRUN_POR_UTIL_APPLY_DIFF_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// The diff must carry "PackedDiff". Every Common::Error raised inside becomes the cause of a
// Por::ModuleError 0xFA000C whose text shows both units (UnitToText).
std::unique_ptr<Construction::Unit> ApplyDiff(const View::Unit& base, const View::Unit& diff,
                                              Construction::UnitFactory& factory);
// Applies the diff to `base` itself when the diff changes only properties of an in-memory composite
// (its only trait "PackedDiff"): each property it names is patched, added or removed as ApplyDiff
// would, the others stay where they are. False, with `base` untouched, for any other diff: use
// ApplyDiff then. Errors are those of ApplyDiff, and leave `base` as it was.
bool ApplyDiffInPlace(Construction::Unit& base, const View::Unit& diff, Construction::UnitFactory& factory);
// The diffs ApplyDiffInPlace applies (and an empty diff), applied to a shared, read-only version
// instead of a copy: the new version holds the changed properties and shares the others with
// `base` (see Por::ShareUnchangedProperties). Null for any other diff or a base that is no
// in-memory composite: use ApplyDiff then. Errors are those of ApplyDiff.
std::shared_ptr<const Construction::Unit> ApplyDiffShared(const std::shared_ptr<const View::Unit>& base,
                                                          const View::Unit& diff, Construction::UnitFactory& factory);
// Errors pass unchanged; "PackedDiff" is required only with `require_packed` (0xFA000C).
std::unique_ptr<Construction::Unit> ApplyDiffRaw(const View::Unit& base, const View::Unit& diff,
                                                 Construction::UnitFactory& factory, bool require_packed);

// The merged value without traits: two composites or two arrays are patched, any other diff value
// replaces the base value.
std::unique_ptr<Construction::Unit> MergeValues(const View::Unit& base, const View::Unit& diff,
                                                Construction::UnitFactory& factory);
std::unique_ptr<Construction::Unit> ApplyCompositeDiff(const View::CompositeValue& base,
                                                       const View::CompositeValue& diff,
                                                       Construction::UnitFactory& factory);
// Added elements first, in the diff's order, then the base elements whose value equals no
// "Removed" element.
std::unique_ptr<Construction::Unit> ApplyArrayDiff(const View::ArrayValue& base, const View::ArrayValue& diff,
                                                   Construction::UnitFactory& factory);

// Gives `result` the base's traits as changed by the diff's trait records and plain traits.
void MergeTraits(const View::Unit& base, const View::Unit& diff, Construction::Unit& result,
                 Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_APPLY_DIFF_H_
