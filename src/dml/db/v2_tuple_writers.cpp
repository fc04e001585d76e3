#include "dml/db/v2_tuple_writers.h"

#include <cstring>
#include <utility>

#include "async/job_blocks.h"
#include "dml/sql/tuple_query.h"
#include "por/flat/tuple_diff.h"

namespace Dml {
namespace {

bool TextIs(const void* data, size_t size, const char* text) {
  return size == std::strlen(text) && std::memcmp(data, text, size) == 0;
}

bool IsNaNText(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  if (size > 0 && p[0] == '-') {
    ++p;
    --size;
  }
  return size >= 3 && std::memcmp(p, "nan", 3) == 0;
}

}  // namespace

// Binds a tuple's subject, predicate and value to one statement.
class V2Updater::Binder final : public Por::Flat::TupleVisitor {
 public:
  Binder(V2Updater& owner, V2Statement statement, ValueMode mode)
      : owner_(owner),
        command_(owner.commands_[statement]),
        parameters_(owner.commands_.ParametersOf(statement)),
        mode_(mode) {}

  void Subject(const Common::Guid& subject) override {
    command_.BindInt32(parameters_.subject, owner_.SubjectId(subject));
  }
  // The id the writer looked up for the tuple.
  void Predicate(const Por::Flat::TuplePredicate&) override {
    command_.BindInt32(parameters_.predicate, owner_.predicate_.id);
  }
  void Value(int type, const void* data, size_t size) override {
    type_ = type;
    if (mode_ == ValueMode::kNone) return;
    const int index = parameters_.value;
    if (mode_ == ValueMode::kNumericIndex && Tuples::IsDoubleType(type)) {
      // The index keeps the number SQLite reads from the text; infinities need a text it reads as
      // one, and a NaN equals nothing, so it gets no index row.
      if (IsNaNText(data, size)) {
        skip_ = true;
        return;
      }
      if (TextIs(data, size, "inf")) {
        command_.BindText(index, "9e999", 5);
      } else if (TextIs(data, size, "-inf")) {
        command_.BindText(index, "-9e999", 6);
      } else {
        command_.BindText(index, static_cast<const char*>(data), size);
      }
    } else if (size == 0) {
      command_.BindText(index, "", 0);
    } else if (type == Por::Flat::kNoValueType || !IsBlobBoundType(type)) {
      command_.BindText(index, static_cast<const char*>(data), size);
    } else {
      command_.BindBlobData(index, data, size);
    }
    command_.BindInt32(parameters_.value_type, type);
  }

  int Type() const { return type_; }
  bool Skip() const { return skip_; }

 private:
  V2Updater& owner_;
  Data::Command& command_;
  const V2Commands::Parameters& parameters_;
  ValueMode mode_;
  int type_ = Por::Flat::kNoValueType;
  bool skip_ = false;
};

V2Updater::V2Updater(const V2Commands& commands, RegistryEditor& editor, std::shared_ptr<TupleStoreStats> stats)
    : commands_(commands), editor_(editor), stats_(std::move(stats)) {
  if (stats_) stats_->UpdaterCreated();
}

int32_t V2Updater::SubjectId(const Common::Guid& subject) {
  if (!cached_ || subject != cached_subject_) {
    cached_ = true;
    cached_subject_ = subject;
    cached_id_ = editor_.Registry().FindSubjectId(subject);
  }
  return cached_id_;
}

void V2Updater::Start(Data::Command& command) {
  if (!failure_) failure_ = command.ExecuteNow();
  if (failure_) failed_ = true;
}

int V2Updater::Run(V2Statement statement, const Por::Flat::Tuple& tuple, ValueMode mode) {
  Binder binder(*this, statement, mode);
  tuple.Accept(binder);
  if (!binder.Skip()) Start(commands_[statement]);
  return binder.Type();
}

namespace {

struct SubjectOf final : Por::Flat::NullTupleVisitor {
  void Subject(const Common::Guid& s) override { subject = s; }
  Common::Guid subject;
};

struct PredicateOf final : Por::Flat::NullTupleVisitor {
  void Predicate(const Por::Flat::TuplePredicate& p) override { predicate = &p; }
  const Por::Flat::TuplePredicate* predicate = nullptr;
};

}  // namespace

void V2Updater::LookUpPredicate(const Por::Flat::Tuple& tuple) {
  PredicateOf visitor;
  tuple.VisitPredicate(visitor);
  tuple_predicate_ = visitor.predicate != nullptr ? visitor.predicate : &Por::Flat::HeadPredicate::Instance();
  predicate_ = editor_.Registry().FindPredicate(*tuple_predicate_);
}

void V2Updater::GiveSubjectId(const Por::Flat::Tuple& tuple) {
  SubjectOf visitor;
  tuple.VisitSubject(visitor);
  if (SubjectId(visitor.subject) != 0) return;
  cached_id_ = editor_.NewSubject(visitor.subject);
  Data::Command& command = commands_[V2Statement::kInsertSubject];
  const V2Commands::Parameters& parameters = commands_.ParametersOf(V2Statement::kInsertSubject);
  char text[Common::Guid::kTextLength + 1];
  Common::Guid::Format(text, visitor.subject);
  command.BindText(parameters.value, text, Common::Guid::kTextLength);
  command.BindInt32(parameters.id, cached_id_);
  // After a failure the tuple's own statement does not run.
  Start(command);
}

void V2Updater::GivePredicateId() {
  if (predicate_.id != 0) return;
  const std::string& text = editor_.Registry().Dictionary().Render(*tuple_predicate_);
  predicate_.id = editor_.NewPredicate(text);
  Data::Command& command = commands_[V2Statement::kInsertPredicate];
  const V2Commands::Parameters& parameters = commands_.ParametersOf(V2Statement::kInsertPredicate);
  command.BindText(parameters.value, text.data(), text.size());
  command.BindInt32(parameters.id, predicate_.id);
  Start(command);
}

bool V2Updater::Insert(const Por::Flat::Tuple& tuple) {
  LookUpPredicate(tuple);
  const IndexedPredicateRegistry::PredicateMarks marks = predicate_;
  GiveSubjectId(tuple);
  GivePredicateId();
  int type = Run(V2Statement::kInsertTuple, tuple, ValueMode::kPlain);
  if (marks.indexed && type != Por::Flat::kNoValueType) {
    if (IsNumericIndexType(type)) {
      Run(V2Statement::kInsertNumericTuple, tuple, ValueMode::kNumericIndex);
    } else if (IsStringIndexType(type)) {
      Run(V2Statement::kInsertStringTuple, tuple, ValueMode::kPlain);
    }
  }
  if (marks.ordered) Run(V2Statement::kInsertOrderedTuple, tuple, ValueMode::kPlain);
  return marks.indexed;
}

void V2Updater::Added(const Por::Flat::Tuple& tuple) {
  if (failed_) return;
  if (Insert(tuple)) ++counters_.index_inserted;
  ++counters_.inserted;
}

void V2Updater::Replace(const Por::Flat::Tuple& tuple, const Replacement& statements, ValueMode mode) {
  Data::Command& command = commands_[statements.update];
  Binder binder(*this, statements.update, mode);
  tuple.Accept(binder);
  if (binder.Skip()) {
    Run(statements.delete_all, tuple, ValueMode::kNone);
    return;
  }
  Start(command);
  if (failed_) return;
  const int64_t rows = command.ChangedRows();
  if (rows == 1) return;
  if (rows > 1) Run(statements.delete_all, tuple, ValueMode::kNone);
  Run(statements.insert, tuple, mode);
}

void V2Updater::Changed(const Por::Flat::Tuple& tuple) {
  if (failed_) return;
  SubjectOf subject;
  tuple.VisitSubject(subject);
  last_changed_ = subject.subject;
  LookUpPredicate(tuple);
  const IndexedPredicateRegistry::PredicateMarks marks = predicate_;
  const int type = Por::Flat::TupleValueType(tuple);
  // Known as a rule; a path replaced by its new row needs both ids.
  GiveSubjectId(tuple);
  GivePredicateId();
  // The one row of the path is rewritten where it stands; a path of several rows (a Searchable
  // array before) or of none is replaced by the tuple's own rows.
  Replace(tuple, {V2Statement::kUpdateTuple, V2Statement::kDeleteTuplesOfPredicate, V2Statement::kInsertTuple},
          ValueMode::kPlain);
  if (marks.indexed) {
    if (type != Por::Flat::kNoValueType && IsNumericIndexType(type)) {
      Replace(tuple,
              {V2Statement::kUpdateNumericTuple, V2Statement::kDeleteNumericTuplesOfPredicate,
               V2Statement::kInsertNumericTuple},
              ValueMode::kNumericIndex);
    } else if (type != Por::Flat::kNoValueType && IsStringIndexType(type)) {
      Replace(tuple,
              {V2Statement::kUpdateStringTuple, V2Statement::kDeleteNumericTuplesOfPredicate,
               V2Statement::kInsertStringTuple},
              ValueMode::kPlain);
    } else {
      Run(V2Statement::kDeleteNumericTuplesOfPredicate, tuple, ValueMode::kNone);
    }
    ++counters_.index_updated;
  }
  if (marks.ordered) {
    Replace(tuple,
            {V2Statement::kUpdateOrderedTuple, V2Statement::kDeleteOrderedTuplesOfPredicate,
             V2Statement::kInsertOrderedTuple},
            ValueMode::kPlain);
  }
  ++counters_.updated;
}

void V2Updater::Removed(const Por::Flat::Tuple& tuple) {
  if (failed_) return;
  LookUpPredicate(tuple);
  const IndexedPredicateRegistry::PredicateMarks marks = predicate_;
  int type = Run(V2Statement::kDeleteTuple, tuple, ValueMode::kPlain);
  if (marks.indexed) {
    if (IsNumericIndexType(type)) {
      Run(V2Statement::kDeleteNumericTuple, tuple, ValueMode::kNumericIndex);
    } else if (IsStringIndexType(type)) {
      Run(V2Statement::kDeleteStringTuple, tuple, ValueMode::kPlain);
    }
    ++counters_.index_deleted;
  }
  if (marks.ordered) Run(V2Statement::kDeleteOrderedTuple, tuple, ValueMode::kPlain);
  ++counters_.deleted;
}

std::unique_ptr<Async::Action> V2Updater::Complete() {
  if (failure_ || !stats_) return Async::MakeImmediateResultAction(failure_);
  std::shared_ptr<TupleStoreStats> stats = stats_;
  Common::Guid subject = last_changed_;
  Counters c = counters_;
  return Async::MakeSilentSynchronousAction(
      [stats, subject, c] { stats->UpdaterCompleted(subject, c.inserted, c.updated, c.index_updated, c.deleted); });
}

V2Recorder::V2Recorder(const V2Commands& commands, RegistryEditor& editor, std::shared_ptr<TupleStoreStats> stats)
    : updater_(commands, editor, nullptr), stats_(std::move(stats)) {
  stats_->RecorderCreated();
}

std::unique_ptr<Async::Action> V2Recorder::ReportCounts() {
  std::shared_ptr<TupleStoreStats> stats = stats_;
  uint32_t inserted = updater_.GetCounters().inserted;
  uint32_t index_inserted = updater_.GetCounters().index_inserted;
  return Async::MakeSilentSynchronousAction([stats, inserted, index_inserted] {
    stats->RecorderCompleted(inserted, index_inserted);
  });
}

std::unique_ptr<Async::Action> V2Recorder::Complete() {
  // The statements have run: a failure ends here, success reports the counts.
  if (updater_.Failed()) return updater_.Complete();
  return ReportCounts();
}

}  // namespace Dml
