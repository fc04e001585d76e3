// Por::Flat::Traveller: rebuilds units from flat tuples, one unit per subject.
//
// The tuples of one subject must come together: a subject that comes back after another one gives a
// second unit. Within a subject they may come in the order ProduceUnitTuples makes them or in the
// order a store keeps rows updated by tuple diffs (values after their traits, the root's value
// last, elements of one array in several runs). Each tuple's predicate moves a stack of open areas
// (one per token of the path); its value is applied to the top area. Closing an area attaches its
// unit to its parent as a property or a trait. Values that do not fit the
// units already built (two kinds at one path, a scalar where properties are, an element added to a
// non-array, a number text that does not read) throw Common::Error 0xFA0001.
#ifndef VELRUN_POR_FLAT_TRAVELLER_H_
#define VELRUN_POR_FLAT_TRAVELLER_H_

#include <memory>
#include <vector>

#include "common/guid.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/item_processor.h"
#include "por/unit_factory.h"

namespace Por {
namespace Flat {

// The stack of open areas of the unit being built; a TokenProcessor walked by each predicate.
class TravelDiary final : public TokenProcessor {
 public:
  TravelDiary(PredicateDictionary& dictionary, Construction::UnitFactory& factory);

  // Starts a predicate: its tokens follow through Process.
  void BeginPredicate() { position_ = 1; }
  bool Process(const PredicateToken& token, bool more_follow) override;
  // Ends a predicate: one without tokens (the root's) closes every area down to the root.
  void EndPredicate();
  // Applies a value of the flat encoding to the top area; unknown codes are ignored.
  void ApplyValue(int type, const void* data, size_t size);
  // Closes every area but the root and takes the root's unit (null when it has none).
  std::unique_ptr<Construction::Unit> Complete();

 private:
  struct Area {
    const PredicateToken* token;
    std::unique_ptr<Construction::Unit> own;
    // Where children go: the own unit, or a unit standing in the parent's target (borrowed).
    Construction::Unit* target = nullptr;
  };
  using Path = std::vector<const PredicateToken*>;

  void Open(const PredicateToken& token);
  void CloseTop();
  void CloseUntil(size_t depth);
  void GiveTarget(size_t index);
  // The unit already standing under the property name of area `index` in its parent's target.
  Construction::Unit* ExistingUnit(size_t index);
  void Set(std::unique_ptr<Construction::Unit> unit);
  void AddElement(std::unique_ptr<Construction::Unit> element);
  // An array made from elements at the top area. Reached by a path of properties, it gets its flag
  // trait "Searchable" at completion when no "Searchable" trait row reached it by then, so that a
  // valued "Searchable" row, read before or after the elements, is not joined by a Nil one.
  std::unique_ptr<Construction::Unit> MakeElementArray(std::unique_ptr<Construction::Unit> element);
  void FlagElementArrays(Construction::Unit& root);
  std::unique_ptr<Construction::Unit> MakeValue(int type, const void* data, size_t size);

  PredicateDictionary& dictionary_;
  Construction::UnitFactory& factory_;
  std::vector<Area> areas_;
  size_t position_ = 1;
  std::vector<Path> element_arrays_;
};

class Traveller final : public TupleProcessor, public TupleVisitor {
 public:
  using Consumer = ItemProcessor<std::unique_ptr<Construction::Unit>>;

  // The consumer, dictionary and factory must outlive the traveller. The consumer receives each
  // finished unit once; a unit it leaves in the pointer is destroyed.
  static std::unique_ptr<Traveller> Create(Consumer& consumer, PredicateDictionary& dictionary,
                                           Construction::UnitFactory& factory);
  Traveller(Consumer& consumer, PredicateDictionary& dictionary, Construction::UnitFactory& factory)
      : consumer_(consumer), diary_(dictionary, factory) {}

  // Never stops the stream.
  bool Process(const Tuple& tuple) override;
  // Completes the current subject.
  void Finish() override;

  void Subject(const Common::Guid& subject) override;
  void Predicate(const TuplePredicate& predicate) override;
  void Value(int type, const void* data, size_t size) override;

 private:
  Consumer& consumer_;
  TravelDiary diary_;
  Common::Guid subject_;
};

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_TRAVELLER_H_
