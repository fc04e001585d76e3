#include "dml/db/v1_tuple_store.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "dml/dml_error.h"
#include "dml/sql/predicate_paths.h"
#include "dml/sql/value_bindings.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

// One prepared statement with the indexes of its parameters.
struct TupleCommand {
  TupleCommand(Data::Connection& connection, const std::string& sql, bool with_type)
      : command(connection.CreateCommand(sql)),
        subject(command->ParameterIndex("@subject")),
        predicate(command->ParameterIndex("@predicate")),
        value(command->ParameterIndex("@value")),
        value_type(command->ParameterIndex("@value_type")),
        type(with_type ? command->ParameterIndex("@type") : 0) {}

  Common::Error Run(const Tuples::Tuple& tuple) {
    try {
      command->BindString(subject, tuple.Subject);
      command->BindWString(predicate, tuple.Predicate);
      command->BindWString(value, tuple.Value);
      command->BindInt32(value_type, tuple.ValueType);
      if (type != 0) command->BindInt32(type, tuple.Type);
    } catch (const Common::Error& error) {
      return error;
    }
    return ExecuteCommand(*command);
  }

  std::unique_ptr<Data::Command> command;
  int subject;
  int predicate;
  int value;
  int value_type;
  int type;
};

// The three writing statements of one store, each prepared at its first use.
class TupleCommands final : public Common::NonCopyable {
 public:
  TupleCommands(Data::Connection& connection, const TableNamesV1& names) : connection_(connection), names_(names) {}

  TupleCommand& Insert() {
    if (!insert_) {
      insert_ = std::make_unique<TupleCommand>(connection_,
                                               "INSERT INTO " + names_.tupleTable +
                                                   "(Subject, Predicate, Value, ValueType, Type) VALUES(@subject, "
                                                   "@predicate, @value, @value_type, @type)",
                                               true);
    }
    return *insert_;
  }
  TupleCommand& Update() {
    if (!update_) {
      update_ = std::make_unique<TupleCommand>(connection_,
                                               "UPDATE " + names_.tupleTable +
                                                   " SET Value = @value, ValueType = @value_type, Type = @type WHERE "
                                                   "Subject = @subject AND Predicate = @predicate",
                                               true);
    }
    return *update_;
  }
  TupleCommand& Delete() {
    if (!delete_) {
      delete_ = std::make_unique<TupleCommand>(connection_,
                                               // One row: two trait values may have equal row texts.
                                               "DELETE FROM " + names_.tupleTable + " WHERE rowid = (SELECT rowid FROM " +
                                                   names_.tupleTable +
                                                   " WHERE Subject = @subject AND Predicate = @predicate AND Value = "
                                                   "@value AND ValueType = @value_type LIMIT 1)",
                                               false);
    }
    return *delete_;
  }

 private:
  Data::Connection& connection_;
  const TableNamesV1& names_;
  std::unique_ptr<TupleCommand> insert_;
  std::unique_ptr<TupleCommand> update_;
  std::unique_ptr<TupleCommand> delete_;
};

// Runs each change at once; after the first failure nothing more.
class Updater final : public TupleUpdaterV1 {
 public:
  explicit Updater(TupleCommands& commands) : commands_(commands) {}

  void Insert(const Tuples::Tuple& tuple) override { Run(&TupleCommands::Insert, tuple); }
  void Update(const Tuples::Tuple& tuple) override { Run(&TupleCommands::Update, tuple); }
  void Delete(const Tuples::Tuple& tuple) override { Run(&TupleCommands::Delete, tuple); }
  void SetFilterUnknownPredicates(bool) override {}
  std::shared_ptr<Async::Job> Flush(Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(failure_, handler);
  }

 private:
  void Run(TupleCommand& (TupleCommands::*statement)(), const Tuples::Tuple& tuple) {
    if (failure_) return;
    try {
      failure_ = (commands_.*statement)().Run(tuple);
    } catch (...) {
      failure_ = CaughtError();  // the statement could not be prepared
    }
  }

  TupleCommands& commands_;
  Common::Error failure_;
};

class Recorder final : public TupleRecorderV1 {
 public:
  explicit Recorder(TupleCommands& commands) : updater_(commands) {}

  void Consume(const Tuples::Tuple& tuple) override { updater_.Insert(tuple); }
  void SetFilterUnknownPredicates(bool) override {}
  std::shared_ptr<Async::Job> Flush(Async::ActionHandler& handler) override { return updater_.Flush(handler); }

 private:
  Updater updater_;
};

class SubjectReader final : public Data::RecordHandler {
 public:
  explicit SubjectReader(std::vector<Common::Guid>& subjects) : subjects_(subjects) {}
  void OnRecord(const Data::Record& record) override {
    if (column_ < 0) column_ = record.ColumnIndex("Subject");
    const std::pair<const uint8_t*, size_t> text = record.BlobData(column_);
    Common::Guid guid;
    if (text.second >= Common::Guid::kTextLength) {
      const std::string head(reinterpret_cast<const char*>(text.first), Common::Guid::kTextLength);
      Common::Guid::Parse(guid, head.c_str());
    }
    subjects_.push_back(guid);
  }

 private:
  std::vector<Common::Guid>& subjects_;
  int column_ = -1;
};

class CountReader final : public Data::RecordHandler {
 public:
  explicit CountReader(uint32_t& count) : count_(count) {}
  void OnRecord(const Data::Record& record) override {
    const int64_t value = record.Int64(0);
    count_ = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
  }

 private:
  uint32_t& count_;
};

class DbTupleStoreV1 final : public TupleStoreV1 {
 public:
  DbTupleStoreV1(Data::Connection& connection, const TableNamesV1& names)
      : connection_(connection), names_(names), commands_(connection_, names_) {}

  std::unique_ptr<TupleRecorderV1> CreateRecorder() override { return std::make_unique<Recorder>(commands_); }
  std::unique_ptr<TupleUpdaterV1> CreateUpdater() override { return std::make_unique<Updater>(commands_); }

  std::shared_ptr<Async::Job> DeleteSubject(const Common::Guid& id, Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      std::unique_ptr<Data::Command> command =
          connection_.CreateCommand("DELETE FROM " + names_.tupleTable + " WHERE Subject = @subject");
      Data::NamedParameters(*command).SetString("@subject", MakeSubjectText(id, "0"));
      return ExecuteCommand(*command);
    }, handler);
  }

  std::shared_ptr<Async::Job> SelectSubjects(const TupleQuerySql& query, std::vector<Common::Guid>& subjects,
                                             Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      SubjectReader reader(subjects);
      return ReadQuery(query, reader);
    }, handler);
  }

  std::shared_ptr<Async::Job> SelectCount(const TupleQuerySql& query, uint32_t& count,
                                          Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      count = 0;
      CountReader reader(count);
      return ReadQuery(query, reader);
    }, handler);
  }

 private:
  Common::Error ReadQuery(const TupleQuerySql& query, Data::RecordHandler& reader) {
    std::unique_ptr<Data::Command> command = connection_.CreateCommand(query.NarrowText());
    CommandParametersBinder binder(*command);
    query.bindings->Apply(binder);
    return ReadCommand(*command, reader);
  }

  Data::Connection& connection_;
  const TableNamesV1 names_;
  TupleCommands commands_;
};

// Passes on what the switch lets through.
class PredicateGate {
 public:
  explicit PredicateGate(std::shared_ptr<const StringSet> indexed) : indexed_(std::move(indexed)) {}
  void Set(bool on) { on_ = on; }
  bool Passes(const Tuples::Tuple& tuple) const {
    return !on_ || (indexed_ != nullptr && indexed_->count(tuple.Predicate) != 0);
  }

 private:
  std::shared_ptr<const StringSet> indexed_;
  bool on_ = false;
};

}  // namespace

namespace Impl {

class UnknownPredicateFilteringTupleRecorder final : public TupleRecorderV1 {
 public:
  UnknownPredicateFilteringTupleRecorder(std::unique_ptr<TupleRecorderV1> inner, std::shared_ptr<const StringSet> set)
      : inner_(std::move(inner)), gate_(std::move(set)) {}

  void Consume(const Tuples::Tuple& tuple) override {
    if (gate_.Passes(tuple)) inner_->Consume(tuple);
  }
  void SetFilterUnknownPredicates(bool on) override { gate_.Set(on); }
  std::shared_ptr<Async::Job> Flush(Async::ActionHandler& handler) override { return inner_->Flush(handler); }

 private:
  std::unique_ptr<TupleRecorderV1> inner_;
  PredicateGate gate_;
};

class UnknownPredicateFilteringTupleUpdaterV1 final : public TupleUpdaterV1 {
 public:
  UnknownPredicateFilteringTupleUpdaterV1(std::unique_ptr<TupleUpdaterV1> inner, std::shared_ptr<const StringSet> set)
      : inner_(std::move(inner)), gate_(std::move(set)) {}

  void Insert(const Tuples::Tuple& tuple) override {
    if (gate_.Passes(tuple)) inner_->Insert(tuple);
  }
  void Update(const Tuples::Tuple& tuple) override {
    if (gate_.Passes(tuple)) inner_->Update(tuple);
  }
  void Delete(const Tuples::Tuple& tuple) override {
    if (gate_.Passes(tuple)) inner_->Delete(tuple);
  }
  void SetFilterUnknownPredicates(bool on) override { gate_.Set(on); }
  std::shared_ptr<Async::Job> Flush(Async::ActionHandler& handler) override { return inner_->Flush(handler); }

 private:
  std::unique_ptr<TupleUpdaterV1> inner_;
  PredicateGate gate_;
};

}  // namespace Impl

std::unique_ptr<TupleStoreV1> MakeDbTupleStoreV1(Data::Connection& connection, const TableNamesV1& names) {
  return std::make_unique<DbTupleStoreV1>(connection, names);
}

UnknownPredicatesFilteringTupleStoreV1::UnknownPredicatesFilteringTupleStoreV1(
    std::unique_ptr<TupleStoreV1> inner, std::shared_ptr<const StringSet> indexed_predicates)
    : inner_(std::move(inner)), indexed_predicates_(std::move(indexed_predicates)) {}

std::unique_ptr<TupleRecorderV1> UnknownPredicatesFilteringTupleStoreV1::CreateRecorder() {
  return std::make_unique<Impl::UnknownPredicateFilteringTupleRecorder>(inner_->CreateRecorder(), indexed_predicates_);
}

std::unique_ptr<TupleUpdaterV1> UnknownPredicatesFilteringTupleStoreV1::CreateUpdater() {
  return std::make_unique<Impl::UnknownPredicateFilteringTupleUpdaterV1>(inner_->CreateUpdater(), indexed_predicates_);
}

}  // namespace Dml
