// Por::Util::PropertyBatch: properties gathered in any order and stored into a composite at once:
// sorted, and merged into an in-memory composite in one pass, so that building or widening a wide
// composite does not shift its properties once per insertion.
#ifndef VELRUN_POR_UTIL_PROPERTY_BATCH_H_
#define VELRUN_POR_UTIL_PROPERTY_BATCH_H_

#include <memory>
#include <vector>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

class PropertyBatch {
 public:
  void Add(const NameRef& name, std::unique_ptr<Construction::Unit> unit) {
    entries_.push_back(Entry{name, std::move(unit)});
  }
  bool empty() const { return entries_.empty(); }
  // Stores every property (a later one of a name replaces an earlier one) and empties the batch.
  void StoreInto(Construction::CompositeValue& composite, Construction::UnitFactory& factory);

 private:
  struct Entry {
    NameRef name;
    std::unique_ptr<Construction::Unit> unit;
  };
  std::vector<Entry> entries_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_PROPERTY_BATCH_H_
