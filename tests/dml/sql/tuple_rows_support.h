// Flattening objects into version-1 rows for the tests: a consumer that keeps the records, the walk
// the version-1 store makes (arrays, errors and blobs hidden as Nil), and rows as short texts.
#ifndef VELRUN_TESTS_DML_SQL_TUPLE_ROWS_SUPPORT_H_
#define VELRUN_TESTS_DML_SQL_TUPLE_ROWS_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/db/array_error_blob_filter.h"
#include "dml/sql/predicate_paths.h"
#include "dml/sql/tuple_producer.h"
#include "dml/sql/tuple_rows.h"
#include "por/util/filtering_walker.h"
#include "por/util/unit_walker.h"

namespace DmlTest {

class TupleList final : public Dml::Tuples::TupleConsumer {
 public:
  void Consume(const Dml::Tuples::Tuple& tuple) override { tuples.push_back(tuple); }
  std::vector<Dml::Tuples::Tuple> tuples;
};

// Walks the unit through a new producer over `consumer`; `filtered` walks it as the version-1
// store does.
inline void FlattenInto(const Por::View::Unit& unit, Dml::Tuples::TupleConsumer& consumer, bool filtered = false) {
  std::unique_ptr<Por::Util::UnitWalker> producer = Dml::CreateTupleProducer(consumer);
  Por::Util::WalkValueFirstGuide guide;
  if (!filtered) {
    Por::Util::Walk(unit, guide, *producer);
    return;
  }
  Dml::ArrayErrorBlobFilterFactory factory;
  Por::Util::FilteringWalker filtering(*producer, factory);
  Por::Util::Walk(unit, guide, filtering);
}

inline std::vector<Dml::Tuples::Tuple> Flatten(const Por::View::Unit& unit, bool filtered = false) {
  TupleList list;
  FlattenInto(unit, list, filtered);
  return list.tuples;
}

// "(Subject,Type,Predicate,Value,ValueType)", wide texts as UTF-8.
inline std::string RowText(const Dml::Tuples::Tuple& t) {
  return "(" + t.Subject + "," + std::to_string(t.Type) + "," + Common::ToUtf8(t.Predicate) + "," +
         Common::ToUtf8(t.Value) + "," + std::to_string(t.ValueType) + ")";
}

inline std::string RowsText(const std::vector<Dml::Tuples::Tuple>& tuples) {
  std::string out;
  for (const auto& t : tuples) out += (out.empty() ? "" : " ") + RowText(t);
  return out;
}

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_SQL_TUPLE_ROWS_SUPPORT_H_
