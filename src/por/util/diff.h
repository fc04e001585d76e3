// Diffs: units that describe how to turn one unit (old) into another (new), and their creation.
//
// A diff is an ordinary unit whose marker traits say how to apply it (the names below). Creation
// makes a packed diff: the root carries "PackedDiff"; equal units give a Nil unit carrying
// "EmptyDiff" and "PackedDiff". Below the root a diff holds: a fresh copy of the new value when the
// kinds differ or a scalar changed; for composites only the properties that differ (nested diffs,
// "Removed" Nil units, "Added" copies); for arrays the whole new array marked "FullElementCopy" and
// "FixedTraitedFullCopy" with the new traits; trait changes as traits whose values are "FullDiff"
// records {PreviousValue, NewValue}. An unchanged value with changed traits is an empty composite
// marked "TraitsOnlyDiff".
//
// Creation compares values exactly where a loose comparison would lose an update: two Error values
// of one code differ when their binary forms differ, two zeros of different sign differ, and arrays
// and trait values are compared by the same rules. A NaN never equals anything (always a diff).
#ifndef VELRUN_POR_UTIL_DIFF_H_
#define VELRUN_POR_UTIL_DIFF_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

namespace DiffMarker {
constexpr char kPackedDiff[] = "PackedDiff";
constexpr char kEmptyDiff[] = "EmptyDiff";
constexpr char kTraitsOnlyDiff[] = "TraitsOnlyDiff";
constexpr char kFullElementCopy[] = "FullElementCopy";
constexpr char kFixedTraitedFullCopy[] = "FixedTraitedFullCopy";
constexpr char kFullDiff[] = "FullDiff";
constexpr char kPreviousValue[] = "PreviousValue";
constexpr char kNewValue[] = "NewValue";
constexpr char kAdded[] = "Added";
constexpr char kRemoved[] = "Removed";
constexpr char kAddOrUpdate[] = "AddOrUpdate";
constexpr char kStateDeclaration[] = "StateDeclaration";
constexpr char kIncrementState[] = "IncrementState";
constexpr char kDecrementState[] = "DecrementState";
constexpr char kBitwiseAndState[] = "BitwiseAndState";
constexpr char kBitwiseOrState[] = "BitwiseOrState";
}  // namespace DiffMarker

// The packed diff from old to new; never null. No result shares anything with its inputs.
std::unique_ptr<Construction::Unit> CreatePackedDiff(const View::Unit& old_unit, const View::Unit& new_unit,
                                                     Construction::UnitFactory& factory);
// The diff without "PackedDiff", or null when nothing differs (used for nested units).
std::unique_ptr<Construction::Unit> CreateDiffRaw(const View::Unit& old_unit, const View::Unit& new_unit,
                                                  Construction::UnitFactory& factory);
// A Nil unit carrying "EmptyDiff" (and not "PackedDiff").
std::unique_ptr<Construction::Unit> CreateEmptyDiff(Construction::UnitFactory& factory);
bool IsEmptyDiff(const View::Unit& diff);

// The parts of CreateDiffRaw: the value diff (null when the values are the same), the trait records
// added to it, and the two container cells.
std::unique_ptr<Construction::Unit> CreateValueDiff(const View::Unit& old_unit, const View::Unit& new_unit,
                                                    Construction::UnitFactory& factory);
std::unique_ptr<Construction::Unit> AddTraitDifferences(const View::Unit& old_unit, const View::Unit& new_unit,
                                                        Construction::UnitFactory& factory,
                                                        std::unique_ptr<Construction::Unit> value_diff);
std::unique_ptr<Construction::Unit> CreateArrayDiff(const View::ArrayValue& old_value, const View::ArrayValue& new_value,
                                                    Construction::UnitFactory& factory);
std::unique_ptr<Construction::Unit> CreateCompositeDiff(const View::CompositeValue& old_value,
                                                        const View::CompositeValue& new_value,
                                                        Construction::UnitFactory& factory);

// Builds a packed diff from state declarations: each declared value replaces, when applied, the
// unit at its dot path as a whole ("StateDeclaration").
class PackedDiffBuilder : public Common::NonCopyable {
 public:
  explicit PackedDiffBuilder(Construction::UnitFactory& factory) : factory_(factory) {}
  // Puts a copy of the value, marked "StateDeclaration", at the dot path; a later declaration of
  // the same path wins. A failed declaration (a malformed path, a non-composite on the way) throws
  // and leaves what was declared before.
  void DeclareState(const Common::WString& path, const View::Unit& value);
  // The composite carrying "PackedDiff", or without any declaration a Nil carrying only
  // "EmptyDiff"; the builder is empty again afterwards.
  std::unique_ptr<Construction::Unit> Release();

 private:
  Construction::UnitFactory& factory_;
  std::unique_ptr<Construction::Unit> root_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_DIFF_H_
