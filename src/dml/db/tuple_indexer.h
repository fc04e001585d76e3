// Dml::TupleIndexer: the query recipient of one version-2 select or count. While the query is
// rendered it answers predicate and subject ids from the registry and marks every predicate the
// query uses as indexed, and every predicate it compares, matches or sorts as text as ordered;
// BuildIndexes then fills the index rows of the newly marked predicates from NormTuple and records
// them in IndexedPredicate and OrderedPredicate, before the query reads. Index tables thus grow
// predicate by predicate, the first time a query needs them.
#ifndef VELRUN_DML_DB_TUPLE_INDEXER_H_
#define VELRUN_DML_DB_TUPLE_INDEXER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/action.h"
#include "data/database.h"
#include "dml/db/registry_editor.h"
#include "dml/db/table_names.h"
#include "dml/sql/query_recipient.h"

namespace Dml {

class TupleIndexer final : public PathConsumer, public SqlQueryRecipient {
 public:
  // Editor, connection and names are borrowed and outlive the indexer.
  TupleIndexer(RegistryEditor& editor, Data::Connection& connection, const TableNamesV2& names);

  void OnPath(const Common::WString&) override {}

  bool StoresNativeNumbers() const override { return true; }
  bool UsesValueKeys() const override { return true; }
  // -1 for the empty text; else marks it indexed and gives its id, 0 when it has none.
  int32_t LookupPredicate(const std::string& predicate) override;
  // -1 for the null GUID; else its id, 0 when it has none.
  int32_t LookupSubject(const Common::Guid& subject) override;
  // The stores' "murmur": MurmurHash3 (x86, 32-bit, seed 1).
  uint32_t Hash(const char* bytes, int length) const override;
  // Text-typed uses mark the predicate ordered (and indexed); false when it has no id yet, so a sort
  // key on it is left out.
  bool PrepareOrderedPredicate(int value_type, const std::string& predicate) override;
  // Counted on the connection; -1 for a predicate this query indexes first (its rows are copied
  // only before the query reads), a number beyond 64 bits, or a failed count.
  int64_t CountValueRows(int32_t predicate, int value_type, const Common::WString& value,
                         int64_t bound) const override;

  const std::vector<std::string>& NewlyIndexed() const { return newly_indexed_; }
  const std::vector<std::string>& NewlyOrdered() const { return newly_ordered_; }
  // Takes back the marks this indexer made (its query was not prepared, nothing was filled).
  void RevertMarks();

  // The statements that fill the index rows of the newly marked predicates, in order.
  std::vector<std::string> IndexStatements() const;
  // Runs the index statements and the records of the new marks; the first failure ends the step.
  std::shared_ptr<Async::Job> BuildIndexes(Async::ActionHandler& handler);

 private:
  std::string IdList(const std::vector<std::string>& predicates) const;

  RegistryEditor& editor_;
  Data::Connection& connection_;
  const TableNamesV2& names_;
  std::vector<std::string> newly_indexed_;
  std::vector<int32_t> newly_indexed_ids_;
  std::vector<std::string> newly_ordered_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_TUPLE_INDEXER_H_
