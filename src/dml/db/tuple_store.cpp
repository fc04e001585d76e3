#include "dml/db/tuple_store.h"

namespace Dml {

const std::shared_ptr<TupleStoreStats>& NullTupleStoreStats::Instance() {
  static const std::shared_ptr<TupleStoreStats> instance = std::make_shared<NullTupleStoreStats>();
  return instance;
}

}  // namespace Dml
