// Dml::BuildDecoratorStack: the four outer stores of a core's stack over the store given, from the
// outside in: the top-level store (stamps, operation definitions), the monitoring store (the
// process-wide activity monitor), the masking store and the constraints-relaxing store ("Or" and
// "IncludedInArray", unless the store below decides them). Below them a core keeps its write-back
// caching store, its customizer's store, the service-context store and the base store.
#ifndef VELRUN_DML_STORES_DECORATOR_STACK_H_
#define VELRUN_DML_STORES_DECORATOR_STACK_H_

#include <memory>

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// Takes `store` over; the factory must outlive the stack. Building the top-level store reads the
// last stamp from `store` and throws that read's error (the stack, `store` with it, is destroyed).
// `decides_inclusion`: the base store matches "IncludedInArray" and "Or" itself and finds its objects
// through an index (the in-memory and version-2 stores): such reads reach it whole instead of
// testing every object above.
std::unique_ptr<ObjectStore> BuildDecoratorStack(std::unique_ptr<ObjectStore> store,
                                                 Por::Construction::UnitFactory& factory,
                                                 bool decides_inclusion = false);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_DECORATOR_STACK_H_
