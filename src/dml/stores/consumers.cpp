#include "dml/stores/consumers.h"

#include "dml/client/options/report_options.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_locator.h"
#include "por/util/value_access.h"

namespace Dml {
namespace {

const Por::NameRef kCounterValue("CounterValue");

}  // namespace

void CountObjectsConsumer::Consume(const ObjectPtr& object) {
  if (result_ == nullptr) {
    result_ = Por::Util::CopyUnit(*object, factory_);
    return;
  }
  AddCounter(*object);
}

void CountObjectsConsumer::AddCounter(const Por::View::Unit& object) {
  const uint32_t sum = ReportOptions::GetCounterValue(*result_) + ReportOptions::GetCounterValue(object);
  Por::Construction::Unit& counter = Por::Util::UnitPointer(result_.get()).FindChild(kCounterValue).Get();
  // The sum replaces the value, whatever its type was; the counter keeps its traits but "Nil".
  std::unique_ptr<Por::Construction::Unit> value = factory_.CreateDWord(sum);
  Por::Util::CopyTraits(counter, *value, factory_);
  Por::Util::RemoveTraits(*value, "Nil");
  Por::Util::SetProperty(Por::Util::GetConstructionCompositeValue(*result_), kCounterValue, std::move(value),
                         factory_);
}

}  // namespace Dml
