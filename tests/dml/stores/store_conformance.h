// The store-contract conformance suite: what every Dml object store and store decorator must do,
// written once as a fixture parameterised by a store factory. A store's test file instantiates it:
//
//   using DmlTest::StoreConformance;
//   INSTANTIATE_TEST_SUITE_P(MyStore, StoreConformance,
//                            testing::Values(DmlTest::StoreUnderTest{"MyStore", [](Por::Construction::UnitFactory& f) {
//                              return std::make_unique<MyStore>(f);
//                            }}),
//                            DmlTest::StoreName);
//
// Objects are compared without "DmlTimeStamp", so stamping decorators pass too. The suite opens one
// transaction at a time.
#ifndef VELRUN_TESTS_DML_STORES_STORE_CONFORMANCE_H_
#define VELRUN_TESTS_DML_STORES_STORE_CONFORMANCE_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dml/stores/object_store.h"
#include "dml/support/dml_fixtures.h"

namespace DmlTest {

struct StoreUnderTest {
  std::string name;
  // A new, empty store that makes its units with `factory`.
  std::function<std::unique_ptr<Dml::ObjectStore>(Por::Construction::UnitFactory& factory)> make;
  // The store finds objects by SQL tuple queries: a pattern that names no value (an empty
  // composite) selects nothing.
  bool tuple_queries = false;
  // The store matches "IncludedInArray" itself (the SQL stores leave it to a core's
  // constraints-relaxing store).
  bool matches_inclusion = false;
};

inline std::string StoreName(const testing::TestParamInfo<StoreUnderTest>& info) { return info.param.name; }
inline void PrintTo(const StoreUnderTest& store, std::ostream* out) { *out << store.name; }

class StoreConformance : public testing::TestWithParam<StoreUnderTest> {
 protected:
  void SetUp() override;

  std::unique_ptr<Dml::ObjectStoreTransaction> Begin();
  // Runs the writes in one transaction and commits it; the first failure is returned (and the
  // transaction rolled back).
  Common::Error CommitWrites(const std::vector<std::function<Common::Error(Dml::ObjectStoreTransaction&)>>& writes);
  // Creates and commits the objects.
  void Seed(std::vector<UnitPtr> objects);

  static Common::Error Create(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& object,
                              Dml::ModificationResultPtr result = nullptr);
  static Common::Error Update(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                              const Por::View::Unit& patch, Dml::ModificationResultPtr result = nullptr);
  static Common::Error Delete(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                              Dml::ModificationResultPtr result = nullptr);
  static Common::Error Commit(Dml::ObjectStoreTransaction& transaction);
  static Common::Error Rollback(Dml::ObjectStoreTransaction& transaction);

  // What the request answers through ReadBySpecification, through ReadObjects and ReadCount as
  // the request asks, and through an iterator, in a new transaction; the three must agree.
  std::vector<Dml::ObjectPtr> Read(const Dml::ReportSpecification& request);
  std::vector<Dml::ObjectPtr> ReadIn(Dml::ObjectStoreTransaction& transaction, const Dml::ReportSpecification& request);
  // A pattern every object of the suite matches: the empty composite, or for stores of tuple
  // queries, the presence of "n".
  UnitPtr Everything() const;
  // The "n" values of the objects, in order.
  static std::vector<uint32_t> Numbers(const std::vector<Dml::ObjectPtr>& objects);

  using Reader = std::function<std::vector<Dml::ObjectPtr>(const Dml::ReportSpecification&)>;
  // Runs `write` in three transactions: rolled back, abandoned and committed. `written` checks what
  // reads answer with the writes in (in the first transaction, then after the commit), `seeded`
  // what the store answers after the rollback and after the abandoned transaction.
  void CheckWritesRollBackAndCommit(const std::function<void(Dml::ObjectStoreTransaction&)>& write,
                                    const std::function<void(const Reader&)>& written,
                                    const std::function<void()>& seeded);

  std::unique_ptr<Dml::ObjectStore> store_;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_STORES_STORE_CONFORMANCE_H_
