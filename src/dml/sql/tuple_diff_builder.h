// The row changes of one version-1 object update: the records of the old state, flattened into
// the tuples filler, against those of the new state, flattened into the diff filler, reported to
// an updater as the smallest set of inserts, updates and deletes.
//
// Records are keyed by Subject and Predicate. A trait predicate may hold several values: a new
// value that is not among the old ones is inserted, an old one that is not among the new ones is
// deleted. Every other predicate holds one value: a changed record (any field) updates the row, an
// equal one reports nothing. Inserts and updates are reported as the new records arrive; deletes
// of the old records left over come at Finish, in key order (equal keys in the order they came).
//
// Fill all old records before the first new one. One builder serves one update on one thread; an
// error from the updater leaves it where it stood, and the caller abandons it.
#ifndef VELRUN_DML_SQL_TUPLE_DIFF_BUILDER_H_
#define VELRUN_DML_SQL_TUPLE_DIFF_BUILDER_H_

#include <cstdint>
#include <vector>

#include "dml/sql/tuple_rows.h"

namespace Dml {
namespace Tuples {

class DiffBuilder final : public Common::NonCopyable {
 public:
  class TuplesFiller final : public TupleConsumer {
   public:
    explicit TuplesFiller(DiffBuilder& owner) : owner_(owner) {}
    void Consume(const Tuple& tuple) override { owner_.AddOld(tuple); }

   private:
    DiffBuilder& owner_;
  };

  class DiffFiller final : public TupleConsumer {
   public:
    explicit DiffFiller(DiffBuilder& owner) : owner_(owner) {}
    void Consume(const Tuple& tuple) override { owner_.Compare(tuple); }

   private:
    DiffBuilder& owner_;
  };

  explicit DiffBuilder(TupleUpdater& updater) : updater_(updater), tuples_filler_(*this), diff_filler_(*this) {}

  // Takes the records of the old state.
  TupleConsumer& GetTuplesFiller() { return tuples_filler_; }
  // Takes the records of the new state and reports inserts and updates at once.
  TupleConsumer& GetDiffFiller() { return diff_filler_; }
  // Deletes every old record that no new one matched, and empties the builder.
  void Finish();

 private:
  struct Old {
    Tuple tuple;
    uint32_t sequence;
    bool matched;
  };

  void AddOld(const Tuple& tuple);
  void Compare(const Tuple& tuple);
  void Sort();
  // The first position from k on in order_ whose record is unmatched (order_.size() when none).
  size_t NextUnmatched(size_t k);

  TupleUpdater& updater_;
  TuplesFiller tuples_filler_;
  DiffFiller diff_filler_;
  std::vector<Old> old_;
  // Indexes into old_ by Subject, Predicate, then every other field, then arrival: the old records
  // of one key are one run, and equal records one run within it.
  std::vector<uint32_t> order_;
  // Skip links over matched positions of order_ (each points at or before the next unmatched one).
  std::vector<uint32_t> next_;
  bool sorted_ = false;  // order_ and next_ are ready
  // Position in order_ after the last record matched, where the next new record most often is.
  size_t hint_ = 0;
};

}  // namespace Tuples
}  // namespace Dml

#endif  // VELRUN_DML_SQL_TUPLE_DIFF_BUILDER_H_
