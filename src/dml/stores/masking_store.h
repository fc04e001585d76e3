// Dml::MaskingObjectStore: trims the objects of reads to what the reader asked for. A request whose
// options carry "Mask" gets every object of ReadObjects and BeginIteration through a
// Dml::KeyAttentiveMask made for the read: a new, smaller unit that keeps the object's key. Other
// requests, counts, writes and SelectObjectByKey pass through untouched.
#ifndef VELRUN_DML_STORES_MASKING_STORE_H_
#define VELRUN_DML_STORES_MASKING_STORE_H_

#include <memory>

#include "dml/client/options/key_attentive_mask.h"
#include "dml/stores/decorating_store.h"

namespace Dml {

class MaskingObjectStore : public BaseDecoratingObjectStore {
 public:
  // The factory must outlive the store.
  MaskingObjectStore(std::unique_ptr<ObjectStore> inner, Por::Construction::UnitFactory& factory)
      : BaseDecoratingObjectStore(std::move(inner)), factory_(factory) {}

 protected:
  std::unique_ptr<ObjectStoreTransaction> DecorateTransaction(std::unique_ptr<ObjectStoreTransaction> inner) override;

 private:
  Por::Construction::UnitFactory& factory_;
};

// The mask of a request: empty without options or without a "Mask" that has a unit.
std::shared_ptr<KeyAttentiveMask> MakeMask(const ReportSpecification& request, Por::Construction::UnitFactory& factory);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_MASKING_STORE_H_
