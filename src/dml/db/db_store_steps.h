// The pieces the version-2 store transaction builds its operations from: the sinks that receive
// the objects the traveller rebuilds from tuples, the steps that fail at once for an object that is
// missing or already stored, and the synchronous step functions (patch, flatten, diff, counter).
#ifndef VELRUN_DML_DB_DB_STORE_STEPS_H_
#define VELRUN_DML_DB_DB_STORE_STEPS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "async/future.h"
#include "common/line_tag.h"
#include "dml/stores/object_store.h"
#include "dml/stores/run_in_turn.h"
#include "por/flat/traveller.h"
#include "por/unit_factory.h"

namespace Dml {

class ReportSpecification;

// Keeps the first object a read by id rebuilds; later ones are dropped.
class UnitAssignment final : public Por::Flat::Traveller::Consumer {
 public:
  explicit UnitAssignment(Async::Future<ObjectPtr> target) : target_(std::move(target)) {}
  bool Process(std::unique_ptr<Por::Construction::Unit>& unit) override;

 private:
  Async::Future<ObjectPtr> target_;
};

// Hands every rebuilt object to the read's consumer, in the order they are rebuilt.
class UnitReporting final : public Por::Flat::Traveller::Consumer {
 public:
  explicit UnitReporting(ObjectConsumer& consumer) : consumer_(consumer) {}
  bool Process(std::unique_ptr<Por::Construction::Unit>& unit) override;

 private:
  ObjectConsumer& consumer_;
};

// Calls that complete at once with 0xFC001B "DML: An object with ID '{0}' cannot be found." or
// 0xFC0020 "DML: Object '{0}' already exists.", "{0}" being the unit's text; `tag` names the site.
StoreCall MakeObjectNotFoundAction(Common::LineTag tag, const Por::View::Unit& unit);
StoreCall MakeObjectExistsAction(Common::LineTag tag, const Por::View::Unit& unit);

// The stored object with the packed diff applied; an invalid diff throws the unit model's error. A
// diff of properties alone makes only those anew and shares the others with `stored`
// (Por::Util::ApplyDiffShared): the result is read only.
ObjectPtr MakePatchedUnit(const ObjectPtr& stored, const Por::View::Unit& diff, Por::Construction::UnitFactory& factory);
// The request's counter template with "CounterValue" set to `count`.
std::shared_ptr<Por::Construction::Unit> MakeCounterObjectResult(Por::Construction::UnitFactory& factory,
                                                                 const ReportSpecification& request, uint32_t count);
// Every tuple of the object under `subject` into the processor, then its Finish unless it stopped
// the walk; returns whether it did.
bool WriteUnitTuples(const Por::View::Unit& object, const Common::Guid& subject, Por::Flat::TupleProcessor& processor,
                     Por::Flat::PredicateDictionary& dictionary);
// The tuple difference between two states of one object into `sink`.
void DiffTupleCollections(const Por::View::Unit& before, const Por::View::Unit& after, const Common::Guid& subject,
                          Por::Flat::TupleDiff& sink, Por::Flat::PredicateDictionary& dictionary);

// An update that changes some properties of a stored composite and nothing else: the names of the
// properties it touches, each once, so that its change and its tuple difference are worked out on
// those properties alone. Found only for a packed diff whose one trait is "PackedDiff", applied to a
// composite with properties that keeps at least one (the root then has no tuple of its own either
// side); for any other update `names` stays empty and false is returned.
bool FindPatchedProperties(const Por::View::Unit& stored, const Por::View::Unit& diff,
                           const Por::View::Unit& patched, std::vector<Por::NameRef>& names);
// Whether any of the named properties differs between the two states (present on one side only
// included).
bool PropertiesDiffer(const Por::View::Unit& before, const Por::View::Unit& after,
                      const std::vector<Por::NameRef>& names);
// DiffTupleCollections over the named properties only, for two states that differ in nothing else
// (FindPatchedProperties): the same reports, Removed ones following the Added and Changed ones of
// their own property.
void DiffPropertyTuples(const Por::View::Unit& before, const Por::View::Unit& after,
                        const std::vector<Por::NameRef>& names, const Common::Guid& subject,
                        Por::Flat::TupleDiff& sink, Por::Flat::PredicateDictionary& dictionary);

}  // namespace Dml

#endif  // VELRUN_DML_DB_DB_STORE_STEPS_H_
