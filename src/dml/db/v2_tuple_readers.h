// Reading version-2 tuple rows: each row (Subject, Predicate, Value, ValueType) becomes a flat tuple
// whose ids are translated back through the registry and goes to a tuple processor; the count
// reader keeps the number a counting query yields.
#ifndef VELRUN_DML_DB_V2_TUPLE_READERS_H_
#define VELRUN_DML_DB_V2_TUPLE_READERS_H_

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "data/command.h"
#include "dml/db/read_work.h"
#include "dml/db/tuple_store.h"
#include "dml/sql/id_registry.h"

namespace Dml {

// A row whose predicate or subject id the registry does not know is skipped with a debug trace.
// An error the processor throws ends the read with it.
class RecordInterpreter final : public Data::RecordHandler {
 public:
  // All borrowed; they outlive the read.
  RecordInterpreter(Por::Flat::TupleProcessor& processor, const IndexedPredicateRegistry& registry,
                    TupleStoreStats& stats)
      : processor_(processor), registry_(registry), stats_(stats) {}

  void OnRecord(const Data::Record& record) override;
  // Reports the row count; the last step of a read.
  void Finish() {
    stats_.ReadEnded(rows_);
    AddRowsStepped(rows_);
  }

  uint32_t Rows() const { return rows_; }

 private:
  Por::Flat::TupleProcessor& processor_;
  const IndexedPredicateRegistry& registry_;
  TupleStoreStats& stats_;
  uint32_t rows_ = 0;
  int32_t subject_id_ = 0;
  Common::Guid subject_;
};

// Column 0 of the last row.
class CountReader final : public Data::RecordHandler {
 public:
  explicit CountReader(uint32_t& count) : count_(count) {}
  void OnRecord(const Data::Record& record) override { count_ = static_cast<uint32_t>(record.Int64(0)); }

 private:
  uint32_t& count_;
};

// The errors traced for skipped rows and predicates (Dml error 0xFC0001).
Common::Error MakeUnknownPredicateError(int32_t id);
Common::Error MakeUnknownSubjectError(int32_t id);
Common::Error MakePredicateLoadError(const std::string& predicate, const Common::Error& cause);

}  // namespace Dml

#endif  // VELRUN_DML_DB_V2_TUPLE_READERS_H_
