#include "dml/db/db_store_steps.h"

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "por/flat/tuple_diff.h"
#include "por/flat/unit_tuples.h"
#include "por/util/apply_diff.h"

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

std::shared_ptr<Por::Construction::Unit> MakePatchedUnit(const Por::View::Unit& stored, const Por::View::Unit& diff,
                                                         Por::Construction::UnitFactory& factory) {
  return Por::Util::ApplyDiff(stored, diff, factory);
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

}  // namespace Dml
