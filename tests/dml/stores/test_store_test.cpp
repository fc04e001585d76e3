// The store contract, run against the test store completing inline and on worker threads.
#include "dml/stores/store_conformance.h"
#include "dml/support/test_store.h"

namespace {

using DmlTest::StoreConformance;

DmlTest::StoreUnderTest TestStore(const char* name, bool complete_on_worker) {
  return {name, [complete_on_worker](Por::Construction::UnitFactory& factory) -> std::unique_ptr<Dml::ObjectStore> {
            DmlTest::TestStoreOptions options;
            options.complete_on_worker = complete_on_worker;
            return std::make_unique<DmlTest::TestObjectStore>(factory, options);
          }};
}

INSTANTIATE_TEST_SUITE_P(TestStore, StoreConformance,
                         testing::Values(TestStore("Inline", false), TestStore("OnWorkers", true)),
                         DmlTest::StoreName);

}  // namespace
