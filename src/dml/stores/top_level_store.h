// Dml::TopLevelObjectStore: the outermost store of a core's stack. Every object created or updated
// through it gets the next stamp of the store in "DmlTimeStamp" (timestamp.h); an update that
// changes nothing but the stamp (no_op_update.h) completes at once and writes nothing; an object
// that is an operation definition is not stored but carried out: its store operations run through
// the same transaction one after another, so they are stamped too, and the first that fails ends
// the definition with its error. Everything else passes through unchanged.
#ifndef VELRUN_DML_STORES_TOP_LEVEL_STORE_H_
#define VELRUN_DML_STORES_TOP_LEVEL_STORE_H_

#include <cstdint>
#include <memory>

#include "dml/stores/decorating_store.h"
#include "dml/stores/timestamp.h"
#include "por/in_memory_unit.h"
#include "por/unit_factory.h"
#include "por/util/view_decorators.h"

namespace Dml {

// The largest "DmlTimeStamp" the store holds, 0 when it holds no object: one object read in a
// transaction of its own, sorted descending by the stamp. Blocks the calling thread; throws the
// error of the begin, read or commit, or the unit model's 0xFA0020 (the newest object has no
// "DmlTimeStamp") or 0xFA000A (it is not an SQWord).
int64_t ReadLastTimestamp(ObjectStore& store, Por::Construction::UnitFactory& factory);

class TopLevelObjectStore : public BaseDecoratingObjectStore {
 public:
  // Reads the last stamp of `inner` (ReadLastTimestamp) and throws its error: no store is built.
  TopLevelObjectStore(std::unique_ptr<ObjectStore> inner, Por::Construction::UnitFactory& factory);

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  Por::Construction::UnitFactory& factory_;
  std::shared_ptr<Timestamp> timestamp_;
};

class TopLevelObjectStoreTransaction : public DelegatingObjectStoreTransaction {
 public:
  // The timestamp and the factory must outlive the transaction.
  TopLevelObjectStoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner, Timestamp& timestamp,
                                 Por::Construction::UnitFactory& factory);

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result, Async::ActionHandler& handler) override;

 private:
  std::shared_ptr<Async::Job> RunDefinition(const Por::View::Unit& definition, Async::ActionHandler& handler);

  Timestamp& timestamp_;
  Por::Construction::UnitFactory& factory_;
};

namespace Impl {

using StampUnit = Por::Object<Por::ScalarValueHolder<int64_t>>;

// A composite seen with "DmlTimeStamp" replaced by a stamp (or added at its sorted place); a unit
// of another value type is seen unchanged. It neither copies nor owns the unit it shows.
class TimestampUnitDecorator : public Por::View::Unit {
 public:
  void Accept(Por::View::UnitReader& reader) const override;
  const Por::View::Traits& GetTraits() const override { return unit_.GetTraits(); }

 protected:
  // With `add_or_update` the stamp carries the Nil trait "AddOrUpdate".
  TimestampUnitDecorator(const Por::View::Unit& unit, int64_t stamp, bool add_or_update);

 private:
  const Por::View::Unit& unit_;
  StampUnit stamp_;
  Por::View::AddNilTraitUnit marked_;
  bool composite_;
  Por::View::PropertyReplacingUnitDecorator view_;
};

// The object to create, stamped.
class CreateTimestampUnitDecorator : public TimestampUnitDecorator {
 public:
  CreateTimestampUnitDecorator(const Por::View::Unit& object, int64_t stamp)
      : TimestampUnitDecorator(object, stamp, false) {}
};

// An update's patch, stamped with "AddOrUpdate", so that applying the patch sets the property
// whether or not the stored object has it.
class UpdateTimestampUnitDecorator : public TimestampUnitDecorator {
 public:
  UpdateTimestampUnitDecorator(const Por::View::Unit& patch, int64_t stamp)
      : TimestampUnitDecorator(patch, stamp, true) {}
};

}  // namespace Impl
}  // namespace Dml

#endif  // VELRUN_DML_STORES_TOP_LEVEL_STORE_H_
