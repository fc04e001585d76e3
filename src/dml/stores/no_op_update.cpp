#include "dml/stores/no_op_update.h"

#include "dml/object_key.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"

namespace Dml {

bool IsTimeStampOnlyDiff(const Por::View::Unit& diff) {
  if (!Por::Util::HasSingleTrait(diff)) return false;
  bool stamp_only = false;
  Por::Util::WithComposite(diff, [&](const Por::View::CompositeValue& value) {
    size_t count = 0;
    auto counter = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property&) { return ++count > 1; });
    value.ForEach(counter);
    stamp_only = count == 1 && Por::Util::CompositeHasProperty(value, kTimeStampProperty);
  });
  return stamp_only;
}

bool IsNoOpUpdate(const Por::View::Unit& diff) { return Por::Util::IsEmptyDiff(diff) || IsTimeStampOnlyDiff(diff); }

}  // namespace Dml
