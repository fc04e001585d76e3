// Units to flat tuples: every fact of a unit as one tuple of one subject, in the order the tuple
// stores and the rebuild rely on: depth-first, a unit's value (its properties in name order, each
// property's value before that property's traits) before its own traits.
//
// A composite with properties has no tuple of its own; an empty composite is one EMPTY_COMPOSITE
// tuple; an array is one ARRAY tuple of its canonical stream, unless it carries the trait
// "Searchable" and its elements are scalars without traits: then each distinct element is one
// ITEM_* tuple at the array's own predicate (duplicates are traced and skipped) and an empty one is
// one ITEM_ARRAY tuple. A trait is one tuple; its value is a COMPLEX_TRAIT stream when it is an
// array, a composite or has traits; the array's traits, "Searchable" included, are trait tuples.
//
// A unit with a property or trait name that a predicate cannot hold (empty, or holding "&dot;" or
// "&roof;") is refused with 0xFA0001 before the first tuple is made.
//
// Tuples, predicates and value texts live on the stack or in reused buffers during the processor's
// call: a processor that keeps a tuple clones it (CloneTuple).
#ifndef VELRUN_POR_FLAT_UNIT_TUPLES_H_
#define VELRUN_POR_FLAT_UNIT_TUPLES_H_

#include <memory>

#include "common/guid.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/view.h"

namespace Por {
namespace Flat {

// Throws 0xFA0001 for a name that a predicate cannot hold: an empty one (it renders as nothing,
// so {"n": {"": 5}} would read back as {"n": 5}) or one holding "&dot;" or "&roof;" (it reads back
// unescaped).
void CheckPredicateName(const NameRef& name);

// All tuples of the unit at the root predicate, then the processor's Finish unless it asked to
// stop. Returns true when it stopped the stream. Errors of the stream writer and of the processor
// propagate; the tuples handed over stay handed over.
bool ProduceUnitTuples(const View::Unit& unit, const Common::Guid& subject, TupleProcessor& processor,
                       PredicateDictionary& dictionary);

// The tuples of one unit at one predicate. The unit, predicate and dictionary are borrowed, the
// subject is copied. ForEach does not call Finish.
class UnitTupleCollection : public TupleCollection {
 public:
  UnitTupleCollection(const View::Unit& unit, const Common::Guid& subject, const TuplePredicate& predicate,
                      PredicateDictionary& dictionary)
      : unit_(unit), subject_(subject), predicate_(predicate), dictionary_(dictionary) {}
  bool ForEach(TupleProcessor& processor) override;

 private:
  const View::Unit& unit_;
  const Common::Guid subject_;
  const TuplePredicate& predicate_;
  PredicateDictionary& dictionary_;
};

// The tuples of one property of a composite unit, at that property's predicate under the root:
// what ProduceUnitTuples makes of the property, nothing when the unit holds no such property. The
// name is refused (0xFA0001) as ProduceUnitTuples refuses it. Unit and dictionary are borrowed.
class PropertyTupleCollection : public TupleCollection {
 public:
  PropertyTupleCollection(const View::Unit& unit, const NameRef& name, const Common::Guid& subject,
                          PredicateDictionary& dictionary)
      : unit_(unit), name_(name), subject_(subject), dictionary_(dictionary) {}
  bool ForEach(TupleProcessor& processor) override;

 private:
  const View::Unit& unit_;
  const NameRef name_;
  const Common::Guid subject_;
  PredicateDictionary& dictionary_;
};

// The same keeping the unit alive while any copy of the result lives; predicate and dictionary
// are borrowed.
std::shared_ptr<TupleCollection> MakeUnitTupleCollection(std::shared_ptr<const View::Unit> unit,
                                                         const Common::Guid& subject,
                                                         const TuplePredicate& predicate,
                                                         PredicateDictionary& dictionary);

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_UNIT_TUPLES_H_
