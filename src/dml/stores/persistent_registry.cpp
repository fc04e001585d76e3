#include "dml/stores/persistent_registry.h"

#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"
#include "por/flat/tuple_predicate.h"
#include "por/match/constraint.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

const Por::NameRef kRegistryId("RegistryID");
const Por::NameRef kPrimaryKey("PrimaryKey");

ObjectPtr MakeKey(const std::string& store_name, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> key = factory.CreateString(Common::WidenBytes(store_name));
  Por::Util::AddFlagTrait(*key, kPrimaryKey, factory);
  return ObjectPtr(std::move(key));
}

// Runs `call`; a failure, or an exception it throws, first marks the index unknown.
StoreCall UnknownOnFailure(std::atomic<bool>& known, StoreCall call) {
  return MapOutcome(std::move(call), [&known](Common::Error result) {
    if (result) known.store(false, std::memory_order_release);
    return result;
  });
}

}  // namespace

// Keeps the record as the component reports it after an update of the record.
class PersistentObjectRegistry::ObjectUpdateObserver final : public NullStoreModificationResult {
 public:
  explicit ObjectUpdateObserver(PersistentObjectRegistry& registry) : registry_(registry) {}
  void SetAfter(const ObjectPtr& after) override {
    if (after == nullptr) return;
    registry_.stored_record_ = after;
    reported = true;
  }
  bool reported = false;

 private:
  PersistentObjectRegistry& registry_;
};

PersistentObjectRegistry::PersistentObjectRegistry(const std::string& store_name, RegistryMaker maker,
                                                   Por::Construction::UnitFactory& factory)
    : maker_(std::move(maker)),
      factory_(factory),
      key_(MakeKey(store_name, factory)),
      record_id_(GetIdByKey(*key_)) {
  if (maker_) index_ = maker_();
}

bool PersistentObjectRegistry::IsRecordKey(const Por::View::Unit& key) const {
  // The record's key is a String: any other key is settled without hashing.
  return Por::Util::GetValueTypeIndex(key) == Por::Type::kString && GetIdByKey(key) == record_id_;
}

std::unique_ptr<Por::Construction::Unit> PersistentObjectRegistry::MakeRecord(
    const Por::Match::Registry* index) const {
  std::unique_ptr<Por::Construction::Unit> record = index != nullptr ? index->Save(factory_) : factory_.CreateComposite();
  Por::Util::RemoveProperty(*record, kRegistryId);
  Por::Util::AddPropertyCopy(*record, kRegistryId, *key_, factory_);
  return record;
}

std::shared_ptr<Async::Job> PersistentObjectRegistry::Load(ObjectStoreTransaction& transaction, bool& changed,
                                                           Async::ActionHandler& handler) {
  // Unknown until the index and the stored record are set from what the component holds.
  SetKnown(false);
  struct State {
    ObjectPtr found;
    std::shared_ptr<Por::Match::Registry> index;
    ObjectPtr created;
  };
  auto state = std::make_shared<State>();
  return RunInTurn(
      {[this, state, &transaction](Async::ActionHandler& h) {
         return SelectObjectByKeyInto(transaction, *key_, state->found, h);
       },
       [this, state, &transaction, &changed](Async::ActionHandler& h) {
         if (maker_) state->index = maker_();
         if (state->found != nullptr) {
           if (state->index != nullptr) state->index->Load(Por::Flat::HeadPredicate::Instance(), *state->found);
           return Async::CompleteWithSuccess(h);
         }
         state->created = ObjectPtr(MakeRecord(state->index.get()));
         changed = true;
         return transaction.CreateObject(*state->created, nullptr, h);
       },
       MakeImmediateCall([this, state] {
         stored_record_ = state->found != nullptr ? state->found : state->created;
         index_ = std::move(state->index);
         SetKnown(true);
       })},
      handler);
}

std::shared_ptr<Async::Job> PersistentObjectRegistry::Prepare(ObjectStoreTransaction& transaction, bool& changed,
                                                              Async::ActionHandler& handler) {
  if (!maker_ || IsKnown()) return Async::CompleteWithSuccess(handler);
  return Load(transaction, changed, handler);
}

std::shared_ptr<Por::Construction::Unit> PersistentObjectRegistry::MakeRecordPatch(const Por::View::Unit& object,
                                                                                  ObjectPtr& record) {
  if (index_ == nullptr || !index_->AddPattern(Por::Flat::HeadPredicate::Instance(), object)) return nullptr;
  std::unique_ptr<Por::Construction::Unit> made = MakeRecord(index_.get());
  std::shared_ptr<Por::Construction::Unit> patch = Por::Util::CreatePackedDiff(*stored_record_, *made, factory_);
  record = ObjectPtr(std::move(made));
  return patch;
}

std::shared_ptr<Async::Job> PersistentObjectRegistry::Register(const Por::View::Unit& object,
                                                               ObjectStoreTransaction& transaction, bool& changed,
                                                               Async::ActionHandler& handler) {
  if (!maker_) return Async::CompleteWithSuccess(handler);
  if (!IsKnown()) {
    return RunInTurn({[this, &transaction, &changed](Async::ActionHandler& h) { return Load(transaction, changed, h); },
                      [this, &object, &transaction, &changed](Async::ActionHandler& h) {
                        return RegisterInKnown(object, transaction, changed, h);
                      }},
                     handler);
  }
  return RegisterInKnown(object, transaction, changed, handler);
}

std::shared_ptr<Async::Job> PersistentObjectRegistry::RegisterInKnown(const Por::View::Unit& object,
                                                                      ObjectStoreTransaction& transaction,
                                                                      bool& changed, Async::ActionHandler& handler) {
  // A failure half-way through adding may have changed the index: it is then unknown.
  ObjectPtr record;
  std::shared_ptr<Por::Construction::Unit> patch;
  try {
    patch = MakeRecordPatch(object, record);
  } catch (...) {
    SetKnown(false);
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  // Most objects carry values the index holds already: nothing to write.
  if (patch == nullptr) return Async::CompleteWithSuccess(handler);
  changed = true;
  auto observer = std::make_shared<ObjectUpdateObserver>(*this);
  return RunInTurn({UnknownOnFailure(known_,
                                     [this, patch, observer, &transaction](Async::ActionHandler& h) {
                                       return transaction.UpdateObject(*key_, *patch, observer, h);
                                     }),
                    MakeImmediateCall([this, record, observer] {
                      if (!observer->reported) stored_record_ = record;
                    })},
                   handler);
}

void PersistentObjectRegistry::EndTransaction(bool committed) {
  if (!committed) SetKnown(false);
}

bool PersistentObjectRegistry::MayMatch(const Por::View::Unit& pattern) const {
  if (index_ == nullptr || !IsKnown()) return true;
  try {
    return index_->Matches(Por::Match::PlainConstraint(pattern));
  } catch (const Common::Error&) {
    return true;  // a condition the index cannot judge rules nothing out
  }
}

}  // namespace Dml
