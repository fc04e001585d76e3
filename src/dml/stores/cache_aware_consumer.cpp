#include "dml/stores/cache_aware_consumer.h"

#include "dml/object_key.h"
#include "por/util/patterns.h"

namespace Dml {
namespace Impl {

CacheAwareObjectConsumer::CacheAwareObjectConsumer(ObjectConsumer& target, const ReportSpecification& request)
    : target_(target), pattern_(request.GetPattern()), left_out_(*request.GetKeys()) {}

void CacheAwareObjectConsumer::Read(const CacheRecordPtr& record) {
  if (left_out_.count(record->id) != 0) return;
  const bool matches = record->object != nullptr && Por::Util::MatchesPattern(*record->object, pattern_);
  if (matches || record->IsDirty() || (record->baseline != nullptr && record->baseline != record->object)) {
    ids_.insert(record->id);
  }
  if (matches && !record->IsDeleted()) target_.Consume(record->object);
}

void CacheAwareObjectConsumer::Consume(const ObjectPtr& object) {
  if (object != nullptr && ids_.count(GetObjectId(*object)) != 0) return;
  target_.Consume(object);
}

}  // namespace Impl
}  // namespace Dml
