// The modification results a composite store places between its caller's result and its component
// stores: one that keeps the last report for delivery, one that decides per component call whether
// that component accepted the write, and one that hides objects an update made match other stores.
#ifndef VELRUN_DML_STORES_COMPOSITE_RESULTS_H_
#define VELRUN_DML_STORES_COMPOSITE_RESULTS_H_

#include <functional>
#include <vector>

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// Keeps the images most recently reported by any component; Deliver hands both to the caller's
// result (also when one is empty). Each setter replaces only its own image.
class LastModificationResult : public StoreModificationResult {
 public:
  explicit LastModificationResult(ModificationResultPtr target) : target_(std::move(target)) {}
  void SetBefore(const ObjectPtr& before) override { before_ = before; }
  void SetAfter(const ObjectPtr& after) override { after_ = after; }
  void Deliver();

 private:
  const ModificationResultPtr target_;
  ObjectPtr before_;
  ObjectPtr after_;
};

// An action that runs Deliver inside Execute and completes at once; it keeps the result alive.
std::unique_ptr<Async::Action> MakeDeliveryAction(std::shared_ptr<LastModificationResult> result);

using AcceptancePredicate = std::function<bool(const ObjectPtr& before, const ObjectPtr& after)>;

// Sets `*accepted` from the predicate when the component reports its after-image; construction
// clears the flag, so a component that reports nothing has not accepted. Forwards nothing.
class DelegatingStoreModificationResult : public StoreModificationResult {
 public:
  DelegatingStoreModificationResult(bool* accepted, AcceptancePredicate predicate)
      : accepted_(accepted), predicate_(std::move(predicate)) {
    *accepted_ = false;
  }
  void SetBefore(const ObjectPtr& before) override { before_ = before; }
  void SetAfter(const ObjectPtr& after) override { *accepted_ = predicate_(before_, after); }

 private:
  bool* const accepted_;
  const AcceptancePredicate predicate_;
  ObjectPtr before_;
};

// The acceptance of each write: a create stored the object, an update found and kept it, a delete
// found it and removed it.
bool WasCreated(const ObjectPtr& before, const ObjectPtr& after);
bool WasUpdated(const ObjectPtr& before, const ObjectPtr& after);
bool WasDeleted(const ObjectPtr& before, const ObjectPtr& after);

using PatternList = std::vector<ObjectPtr>;

// Forwards to `inner`, except that an after-image matching one of the patterns goes into `*matched`
// and is reported as gone (null). `*matched` is left as it is for any other after-image.
class PatternsAwareModificationResult : public StoreModificationResult {
 public:
  PatternsAwareModificationResult(ModificationResultPtr inner, PatternList patterns, ObjectPtr* matched)
      : inner_(std::move(inner)), patterns_(std::move(patterns)), matched_(matched) {}
  void SetBefore(const ObjectPtr& before) override;
  void SetAfter(const ObjectPtr& after) override;

 private:
  const ModificationResultPtr inner_;
  const PatternList patterns_;
  ObjectPtr* const matched_;
};

// Reports to `inner` (the operation's last result), except that a component that held the object
// and no longer holds it after an update (before set, after null) has moved it out: the updated
// object, the last before-image patched with the packed diff, goes into `*unit_to_move` and is
// reported as the after-image. `diff` and `factory` must outlive the observer.
class UnitToMoveObserver : public StoreModificationResult {
 public:
  UnitToMoveObserver(ModificationResultPtr inner, std::shared_ptr<Por::Construction::Unit>* unit_to_move,
                     const Por::View::Unit& diff, Por::Construction::UnitFactory& factory)
      : inner_(std::move(inner)), unit_to_move_(unit_to_move), diff_(diff), factory_(factory) {}
  void SetBefore(const ObjectPtr& before) override;
  void SetAfter(const ObjectPtr& after) override;

 private:
  const ModificationResultPtr inner_;
  std::shared_ptr<Por::Construction::Unit>* const unit_to_move_;
  const Por::View::Unit& diff_;
  Por::Construction::UnitFactory& factory_;
  ObjectPtr before_;
};

// True when the object (possibly null) matches one of the patterns; null entries are skipped.
bool MatchesAnyPattern(const ObjectPtr& object, const PatternList& patterns);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_COMPOSITE_RESULTS_H_
