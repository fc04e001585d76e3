// Dml::Impl::CacheAwareObjectConsumer: the meeting point of a transaction's cached objects and the
// answer of the store below. As a cache reader it collects the cached answer of a request; as an
// object consumer it passes on only those objects of the store below that the cache does not
// answer for.
#ifndef VELRUN_DML_STORES_CACHE_AWARE_CONSUMER_H_
#define VELRUN_DML_STORES_CACHE_AWARE_CONSUMER_H_

#include "dml/client/options/report_specification.h"
#include "dml/stores/object_cache.h"

namespace Dml {
namespace Impl {

class CacheAwareObjectConsumer final : public ObjectConsumer, public CacheReader {
 public:
  // Both borrowed; the request's pattern and left-out ids must stay while records are read.
  CacheAwareObjectConsumer(ObjectConsumer& target, const ReportSpecification& request);

  // A record: living ones whose image matches go to the target. The ids collected are those the
  // store below must leave out: every record that matches (deleted ones too), that the transaction
  // changed, or whose image differs from what the store below holds; the cached image alone decides
  // which of them are delivered, so an object changed so that it no longer matches is not read back
  // in its stored form. Records the request itself leaves out are neither delivered nor collected.
  void Read(const CacheRecordPtr& record) override;

  // An object of the store below: dropped when its id was collected, else passed to the target.
  // Throws 0xFC000A for an object without a key.
  void Consume(const ObjectPtr& object) override;

  const ReportSpecification::KeySet& GetIds() const { return ids_; }

 private:
  ObjectConsumer& target_;
  const Por::View::Unit& pattern_;
  const ReportSpecification::KeySet& left_out_;
  ReportSpecification::KeySet ids_;
};

}  // namespace Impl
}  // namespace Dml

#endif  // VELRUN_DML_STORES_CACHE_AWARE_CONSUMER_H_
