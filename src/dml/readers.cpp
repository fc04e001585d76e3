#include "dml/readers.h"

namespace Dml {

const std::shared_ptr<SubscriptionReader>& GetNullSubscriptionReader() {
  static const std::shared_ptr<SubscriptionReader> reader = std::make_shared<NullSubscriptionReader>();
  return reader;
}

}  // namespace Dml
