#include "dml/client/options/pattern_constraints.h"

#include <cstring>
#include <string>
#include <vector>

#include "dml/dml_error.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/patterns.h"
#include "por/util/unit_locator.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/options/pattern_constraints.cpp");

using Por::View::Unit;

bool Is(const char* name, const char* wanted) { return std::strcmp(name, wanted) == 0; }

// Traits whose value the SQL stores read as a pattern of its own, where the matcher compares it.
bool IsPlainTrait(const char* name) {
  return Is(name, "Is") || Is(name, "Source") || Is(name, "PrimaryKey") || Is(name, "ForeignKey");
}

bool IsComparison(const char* name) {
  return Is(name, "Greater") || Is(name, "GreaterEqual") || Is(name, "Less") || Is(name, "LessEqual");
}

// A bound of a comparison: a value of the compared unit's own type.
bool FitsBound(const Unit& bound, int type) {
  const int own = Por::Util::GetValueTypeIndex(bound);
  return own != Por::Type::kNil && own == type;
}

bool FitsRange(const Unit& range, int type) {
  Por::View::UnitLocator locator(range);
  Por::View::UnitLocator from = locator.Child("From");
  Por::View::UnitLocator to = locator.Child("To");
  return from.IsFound() && to.IsFound() && FitsBound(from.Get(), type) && FitsBound(to.Get(), type);
}

// Walks a pattern and stops at its first malformed constraint, keeping its path. The path is
// written out only then: a sound pattern is checked without building a text per unit.
class Checker {
 public:
  bool Check(const Unit& unit, uint32_t depth) {
    if (depth > Por::kMaxUnitNesting) return Fail();
    const int type = Por::Util::GetValueTypeIndex(unit);
    bool sound = true;
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      sound = CheckTrait(trait.GetName().GetText(), trait.GetValue(), type, depth);
      return !sound;
    });
    unit.GetTraits().ForEach(each_trait);
    if (!sound || type != Por::Type::kComposite) return sound;
    auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      steps_.push_back({'.', property.GetName().GetText()});
      // No store keeps a property of an empty name (object_names.h): the second schema could not
      // tell {"n": {"": 5}} from {"n": 5}.
      if (property.GetName().IsEmpty()) {
        empty_name_ = true;
        return !(sound = Fail());
      }
      sound = Check(property.GetUnit(), depth + 1);
      if (sound) steps_.pop_back();
      return !sound;
    });
    Por::Util::WithComposite(unit, [&](const Por::View::CompositeValue& value) { value.ForEach(each_property); });
    return sound;
  }

  const std::string& Failed() const { return failed_; }
  // The trait name no store knows, when that was the fault.
  const std::string& Unknown() const { return unknown_; }
  // A property of an empty name was the fault.
  bool EmptyName() const { return empty_name_; }

 private:
  // A property (".name", the first without its dot) or a trait ("^name") on the way down.
  struct Step {
    char mark;
    const char* name;
  };

  bool CheckTrait(const char* name, const Unit& operand, int type, uint32_t depth) {
    steps_.push_back({'^', name});
    const bool sound = CheckTraitAt(name, operand, type, depth);
    if (sound) steps_.pop_back();
    return sound;
  }

  bool CheckTraitAt(const char* name, const Unit& operand, int type, uint32_t depth) {
    // "ObjectID" marks the whole pattern as a key; the stores read it before they match.
    if (!Por::Util::IsPatternTrait(name) && !(depth == 1 && Is(name, "ObjectID"))) {
      unknown_ = name;
      return Fail();
    }
    const int operand_type = Por::Util::GetValueTypeIndex(operand);
    // Values compare only within one type: a pattern unit fixes the type of what it matches.
    if (Is(name, "EqualValue")) return operand_type == type || Fail();
    if (IsPlainTrait(name)) return Check(operand, depth + 1);
    if (Is(name, "ValueIn") || Is(name, "In")) return operand_type == Por::Type::kArray || Fail();
    if (IsComparison(name)) return FitsBound(operand, type) || Fail();
    if (Is(name, "Between")) return FitsRange(operand, type) || Fail();
    if (Is(name, "Like")) return (type == Por::Type::kString && operand_type == Por::Type::kString) || Fail();
    if (Is(name, "IncludedInArray") || Is(name, "ValueIncludedInArray")) return type == Por::Type::kArray || Fail();
    if (Is(name, "Not")) return Check(operand, depth + 1);
    if (Is(name, "Or")) {
      bool sound = true;
      auto each = Por::MakeProcessor<const Unit>([&](const Unit& alternative) {
        sound = Check(alternative, depth + 1);
        return !sound;
      });
      Por::Util::WithArray(operand, [&](const Por::View::ArrayValue& alternatives) { alternatives.ForEach(each); });
      return sound;
    }
    return true;
  }

  // Writes out the path of the steps taken: "a.b^Or^EqualValue".
  bool Fail() {
    failed_.clear();
    for (const Step& step : steps_) {
      if (step.mark != '.' || !failed_.empty()) failed_ += step.mark;
      failed_ += step.name;
    }
    return false;
  }

  std::vector<Step> steps_;
  std::string failed_;
  std::string unknown_;
  bool empty_name_ = false;
};

}  // namespace

Common::Error CheckPatternConstraints(const ReportSpecification& request) {
  Checker checker;
  if (checker.Check(request.GetPattern(), 1)) return {};
  Common::Error item = MakeError(VELRUN_TAG(2), ErrorCode::kInvalidRequest, Common::Msg::DmlIllegalPatternItem,
                                 Common::WidenBytes(checker.Failed()));
  if (!checker.Unknown().empty()) {
    item.SetCause(Por::MakeError(VELRUN_TAG(3), Por::ErrorCode::kPattern, Common::Msg::PorTraitNotRegistered,
                                 Common::WidenBytes(checker.Unknown())));
  } else if (checker.EmptyName()) {
    item.SetCause(Por::MakeError(VELRUN_TAG(4), Por::ErrorCode::kGeneral, Common::Msg::FlatEmptyName));
  }
  return request.MakeInvalidError(VELRUN_TAG(1), item);
}

}  // namespace Dml
