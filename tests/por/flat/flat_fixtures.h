// Helpers of the flat-form tests: tuples recorded as plain values, and rows fed back as SimpleTuples.
#ifndef VELRUN_TESTS_POR_FLAT_FLAT_FIXTURES_H_
#define VELRUN_TESTS_POR_FLAT_FLAT_FIXTURES_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/flat/tuple_diff.h"
#include "por/flat/unit_tuples.h"

namespace Por {
namespace Flat {
namespace Testing {

// One tuple as a store keeps it: subject, rendered predicate, code, bytes.
struct Row {
  Common::Guid subject;
  std::string predicate;
  int type;
  std::string bytes;
  bool operator==(const Row& o) const {
    return subject == o.subject && predicate == o.predicate && type == o.type && bytes == o.bytes;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "(" << row.predicate << ", " << row.type << ", \"" << row.bytes << "\")";
}

// Records tuples as rows; stops after `stop_after` tuples when it is set.
class RowRecorder : public NullTupleProcessor, public NullTupleVisitor {
 public:
  explicit RowRecorder(PredicateDictionary& dictionary, size_t stop_after = 0)
      : dictionary_(dictionary), stop_after_(stop_after) {}
  bool Process(const Tuple& tuple) override {
    rows.push_back(Row{Common::Guid(), "", kNoValueType, ""});
    tuple.Accept(*this);
    return stop_after_ != 0 && rows.size() >= stop_after_;
  }
  void Finish() override { ++finished; }
  void Subject(const Common::Guid& subject) override { rows.back().subject = subject; }
  void Predicate(const TuplePredicate& predicate) override { rows.back().predicate = dictionary_.Render(predicate); }
  void Value(int type, const void* data, size_t size) override {
    rows.back().type = type;
    rows.back().bytes.assign(static_cast<const char*>(data), size);
  }

  std::vector<Row> rows;
  int finished = 0;

 private:
  PredicateDictionary& dictionary_;
  size_t stop_after_;
};

inline std::vector<Row> RowsOf(const View::Unit& unit, PredicateDictionary& dictionary,
                               const Common::Guid& subject = Common::Guid()) {
  RowRecorder recorder(dictionary);
  ProduceUnitTuples(unit, subject, recorder, dictionary);
  return recorder.rows;
}

// A collection over rows, as a store reads them back.
class RowCollection final : public TupleCollection {
 public:
  explicit RowCollection(std::vector<Row> rows) : rows_(std::move(rows)) {
    for (const Row& row : rows_) predicates_.emplace_back(row.predicate);
  }
  bool ForEach(TupleProcessor& processor) override {
    for (size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      SimpleTuple tuple(row.subject, predicates_[i], row.type, row.bytes.data(), row.bytes.size());
      if (processor.Process(tuple)) return true;
    }
    return false;
  }

 private:
  std::vector<Row> rows_;
  std::deque<RenderedPredicate> predicates_;
};

// The rows of one object as a tuple store keeps them, in insertion order: written whole, then
// updated by tuple diffs. An added tuple is appended, a changed one rewrites the first row of its
// path in place (the diff pairs it with the first old tuple of the path, and the store hands the
// old rows in this order), a removed one deletes the first equal row.
class RowStore final : public TupleDiff {
 public:
  explicit RowStore(PredicateDictionary& dictionary) : dictionary_(dictionary), recorder_(dictionary) {}

  void Write(const View::Unit& unit) { rows = RowsOf(unit, dictionary_); }
  void Update(const View::Unit& unit) {
    RowCollection old_rows(rows);
    UnitTupleCollection new_tuples(unit, Common::Guid(), HeadPredicate::Instance(), dictionary_);
    BuildTupleDiff(old_rows, new_tuples, *this, dictionary_);
  }

  void Added(const Tuple& tuple) override { rows.push_back(Record(tuple)); }
  void Changed(const Tuple& tuple) override {
    Row row = Record(tuple);
    for (Row& r : rows) {
      if (r.predicate == row.predicate) {
        r = row;
        return;
      }
    }
    rows.push_back(row);  // nothing to change: the diff and the store disagree, which the test sees
  }
  void Removed(const Tuple& tuple) override {
    Row row = Record(tuple);
    for (auto it = rows.begin(); it != rows.end(); ++it) {
      if (*it == row) {
        rows.erase(it);
        return;
      }
    }
  }

  std::vector<Row> rows;

 private:
  Row Record(const Tuple& tuple) {
    recorder_.rows.clear();
    recorder_.Process(tuple);
    return recorder_.rows.back();
  }

  PredicateDictionary& dictionary_;
  RowRecorder recorder_;
};

}  // namespace Testing
}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_TESTS_POR_FLAT_FLAT_FIXTURES_H_
