#include "dml/db/db_store_steps.h"

#include <algorithm>

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "por/flat/tuple_diff.h"
#include "por/flat/unit_tuples.h"
#include "por/item_processor.h"
#include "por/util/apply_diff.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Dml {

bool UnitAssignment::Process(std::unique_ptr<Por::Construction::Unit>& unit) {
  if (target_.Get() == nullptr) target_.Get() = ObjectPtr(std::move(unit));
  return true;
}

bool UnitReporting::Process(std::unique_ptr<Por::Construction::Unit>& unit) {
  consumer_.Consume(ObjectPtr(std::move(unit)));
  return false;
}

namespace {

StoreCall FailWith(Common::Error error) {
  return [error](Async::ActionHandler& handler) { return Async::CompleteWithResult(error, handler); };
}

}  // namespace

StoreCall MakeObjectNotFoundAction(Common::LineTag tag, const Por::View::Unit& unit) {
  return FailWith(Errors::MakeObjectNotFound(tag, unit));
}

StoreCall MakeObjectExistsAction(Common::LineTag tag, const Por::View::Unit& unit) {
  return FailWith(Errors::MakeObjectExists(tag, unit));
}

ObjectPtr MakePatchedUnit(const ObjectPtr& stored, const Por::View::Unit& diff, Por::Construction::UnitFactory& factory) {
  if (ObjectPtr shared = Por::Util::ApplyDiffShared(stored, diff, factory)) return shared;
  return Por::Util::ApplyDiff(*stored, diff, factory);
}

std::shared_ptr<Por::Construction::Unit> MakeCounterObjectResult(Por::Construction::UnitFactory& factory,
                                                                 const ReportSpecification& request, uint32_t count) {
  return ReportOptions::MakeCounterObject(count, request.GetCounterObjectTemplate(), factory);
}

bool WriteUnitTuples(const Por::View::Unit& object, const Common::Guid& subject, Por::Flat::TupleProcessor& processor,
                     Por::Flat::PredicateDictionary& dictionary) {
  return Por::Flat::ProduceUnitTuples(object, subject, processor, dictionary);
}

void DiffTupleCollections(const Por::View::Unit& before, const Por::View::Unit& after, const Common::Guid& subject,
                          Por::Flat::TupleDiff& sink, Por::Flat::PredicateDictionary& dictionary) {
  Por::Flat::UnitTupleCollection old_tuples(before, subject, Por::Flat::HeadPredicate::Instance(), dictionary);
  Por::Flat::UnitTupleCollection new_tuples(after, subject, Por::Flat::HeadPredicate::Instance(), dictionary);
  Por::Flat::BuildTupleDiff(old_tuples, new_tuples, sink, dictionary);
}

bool FindPatchedProperties(const Por::View::Unit& stored, const Por::View::Unit& diff,
                           const Por::View::Unit& patched, std::vector<Por::NameRef>& names) {
  names.clear();
  const Por::NameRef marker(Por::Util::DiffMarker::kPackedDiff);
  bool marker_only = true;
  auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    marker_only = trait.GetName() == marker;
    return !marker_only;
  });
  diff.GetTraits().ForEach(each_trait);
  // A stored object carrying the marker itself is patched as a whole (see ApplyDiff).
  if (!marker_only || !Por::Util::HasTrait(diff, marker) || Por::Util::HasTrait(stored, marker)) return false;
  if (Por::Util::GetValueTypeIndex(stored) != Por::Type::kComposite ||
      Por::Util::GetValueTypeIndex(diff) != Por::Type::kComposite || !Por::Util::HasProperties(stored) ||
      !Por::Util::HasProperties(patched)) {
    return false;
  }
  Por::Util::WithComposite(diff, [&](const Por::View::CompositeValue& changes) {
    auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& change) {
      names.push_back(change.GetName());
      return false;
    });
    changes.ForEach(each);
  });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return !names.empty();
}

bool PropertiesDiffer(const Por::View::Unit& before, const Por::View::Unit& after,
                      const std::vector<Por::NameRef>& names) {
  for (const Por::NameRef& name : names) {
    const Por::View::Property* old_property = Por::Util::FindProperty(before, name);
    const Por::View::Property* new_property = Por::Util::FindProperty(after, name);
    if (old_property == nullptr || new_property == nullptr) {
      if (old_property != new_property) return true;
      continue;
    }
    if (!Por::Util::UnitsEqual(old_property->GetUnit(), new_property->GetUnit())) return true;
  }
  return false;
}

void DiffPropertyTuples(const Por::View::Unit& before, const Por::View::Unit& after,
                        const std::vector<Por::NameRef>& names, const Common::Guid& subject,
                        Por::Flat::TupleDiff& sink, Por::Flat::PredicateDictionary& dictionary) {
  for (const Por::NameRef& name : names) {
    Por::Flat::PropertyTupleCollection old_tuples(before, name, subject, dictionary);
    Por::Flat::PropertyTupleCollection new_tuples(after, name, subject, dictionary);
    Por::Flat::BuildTupleDiff(old_tuples, new_tuples, sink, dictionary);
  }
}

}  // namespace Dml
