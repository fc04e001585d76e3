#include "dml/stores/decorator_stack.h"

#include "dml/server/activity_monitor.h"
#include "dml/stores/constraints_relaxing_store.h"
#include "dml/stores/masking_store.h"
#include "dml/stores/monitoring_store.h"
#include "dml/stores/top_level_store.h"

namespace Dml {

std::unique_ptr<ObjectStore> BuildDecoratorStack(std::unique_ptr<ObjectStore> store,
                                                 Por::Construction::UnitFactory& factory, bool decides_inclusion) {
  std::vector<Por::NameRef> relaxed;
  if (!decides_inclusion) relaxed = {"Or", "IncludedInArray"};
  store = std::make_unique<ConstraintsRelaxingObjectStore>(std::move(store), std::move(relaxed));
  store = std::make_unique<MaskingObjectStore>(std::move(store), factory);
  store = std::make_unique<MonitoringObjectStore>(std::move(store), Monitoring::DmlActivityMonitor::Instance());
  return std::make_unique<TopLevelObjectStore>(std::move(store), factory);
}

}  // namespace Dml
