#include "dml/db/v1_object_store.h"

#include <atomic>
#include <deque>
#include <utility>

#include "common/message_catalogue.h"
#include "common/random.h"
#include "common/trace.h"
#include "dml/client/options/errors.h"
#include "dml/db/data_operation.h"
#include "dml/db/object_image_table.h"
#include "dml/db/one_transaction_store.h"
#include "dml/db/v1_store_operations.h"
#include "dml/db/v1_tuple_store.h"
#include "dml/dml_error.h"
#include "dml/object_depth.h"
#include "dml/object_key.h"
#include "dml/object_names.h"
#include "dml/sql/tuple_diff_builder.h"
#include "dml/stores/iterable_transaction.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/run_in_turn.h"
#include "por/util/apply_diff.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/v1_object_store.cpp");

constexpr int32_t kRollbackTraceLevel = 3;

Common::Error MakeTransactionEnded() {
  return MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlStoreTransactionEnded);
}

// True one time in three, drawn uniformly; false when no random bytes are to be had.
bool DrawOneInThree() {
  uint8_t byte = 0;
  do {
    if (!Common::GenerateRandom(&byte, 1)) return false;
  } while (byte == 255);
  return byte % 3 == 0;
}

// The subjects of activity-history and protection-plan objects that still have a row under a
// predicate the file does not index.
std::string StraySubjectsSql(const std::string& table) {
  return "SELECT t2.Subject FROM " + table + " t1, " + table +
         " t2 WHERE t1.Predicate='^Is' AND t1.Value IN ('Tol::History::Plain::Activity', "
         "'Qarn::Dto::ProtectionPlan') AND t1.Subject=t2.Subject AND t2.Predicate NOT IN (SELECT Predicate FROM "
         "IndexedPredicate) LIMIT 1";
}

// Runs its connection's Commit or Rollback, then closes the connection before the caller hears of
// the result, which passes unchanged.
class CommitJob final : public Async::BaseJob, private Async::ActionHandler {
 public:
  CommitJob(std::unique_ptr<Data::Connection> connection, bool commit)
      : connection_(std::move(connection)), commit_(commit) {}

  void Start(Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<Async::Job> running = commit_ ? connection_->Commit(*this) : connection_->Rollback(*this);
    running_ = std::move(running);
    // A completion that came inside the call is finished here, once the connection is out of it.
    int expected = kStarting;
    if (!state_.compare_exchange_strong(expected, kStarted)) Finish();
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(2), Common::MessageCatalogue::Wide(Common::Msg::DmlTransactionCommitJob));
  }
  void Cancel() override {
    if (running_ != nullptr) running_->Cancel();
  }

 private:
  enum : int { kStarting, kStarted, kCompletedInStart };

  void OnCompletion(Common::Error result) override {
    result_ = std::move(result);
    int expected = kStarting;
    if (!state_.compare_exchange_strong(expected, kCompletedInStart)) Finish();
  }

  void Finish() {
    connection_.reset();
    handler_->OnCompletion(std::move(result_));
  }

  std::unique_ptr<Data::Connection> connection_;
  const bool commit_;
  Async::ActionHandler* handler_ = nullptr;
  std::shared_ptr<Async::Job> running_;
  std::atomic<int> state_{kStarting};
  Common::Error result_;
};

class DatabaseObjectStore;

// An update: the stored image is read and patched; the rows change by the difference between the
// old and the new object's rows, and the image is rewritten. When the patch changes the key, the
// object moves to its new id (rows and image), unless that id is taken (0xFC0020). The result
// hears of the change once everything is written.
class UpdateObjectJob final : public Async::BaseJob {
 public:
  UpdateObjectJob(const Por::View::Unit& key, const Por::View::Unit& diff, ModificationResultPtr result,
                  TupleStoreV1& tuples, ObjectImageTable& images, Por::Construction::UnitFactory& factory)
      : key_(key), diff_(diff), result_(std::move(result)), tuples_(tuples), images_(images), factory_(factory) {}

  void Start(Async::ActionHandler& handler) {
    calls_.push_back([this](Async::ActionHandler& h) {
      id_ = GetIdByKey(key_);
      return images_.Read(id_, image_, h);
    });
    calls_.push_back(MakeImmediateCall([this] { Patch(); }));
    running_ = RunInTurn(
        [this]() -> StoreCall {
          if (calls_.empty()) return nullptr;
          StoreCall next = std::move(calls_.front());
          calls_.pop_front();
          return next;
        },
        handler);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(3), Common::MessageCatalogue::Wide(Common::Msg::DmlObjectUpdatingJob));
  }
  void Cancel() override {
    if (running_ != nullptr) running_->Cancel();
  }

 private:
  void Patch() {
    if (image_.empty()) throw Errors::MakeObjectNotFound(VELRUN_TAG(4), key_);
    CheckObjectDepth(diff_);
    CheckDiffNames(diff_);
    before_ = ReadObjectImage(image_, factory_);
    image_.clear();
    after_ = Por::Util::ApplyDiff(*before_, diff_, factory_);
    CheckObjectDepth(*after_);
    const Common::Guid new_id = GetObjectId(*after_);
    image_ = MakeObjectImage(*after_);
    if (new_id == id_) {
      RewriteRows();
      calls_.push_back([this](Async::ActionHandler& h) { return images_.Update(id_, image_, h); });
    } else {
      Move(new_id);
    }
    calls_.push_back(MakeImmediateCall([this] { NotifyModification(result_, before_, after_); }));
  }

  // The difference of the rows goes to the table at once; Flush reports the first failure.
  void RewriteRows() {
    std::shared_ptr<TupleUpdaterV1> updater = tuples_.CreateUpdater();
    Tuples::DiffBuilder differ(*updater);
    updater->SetFilterUnknownPredicates(IsFilteredObjectV1(*before_));
    FlattenObjectV1(*before_, id_, differ.GetTuplesFiller());
    updater->SetFilterUnknownPredicates(IsFilteredObjectV1(*after_));
    FlattenObjectV1(*after_, id_, differ.GetDiffFiller());
    differ.Finish();
    calls_.push_back([updater](Async::ActionHandler& h) { return updater->Flush(h); });
  }

  void Move(const Common::Guid& new_id) {
    new_id_ = new_id;
    calls_.push_back([this](Async::ActionHandler& h) { return images_.Exists(new_id_, taken_, h); });
    calls_.push_back([this](Async::ActionHandler& h) {
      if (taken_) throw Errors::MakeObjectExists(VELRUN_TAG(5), *after_);
      return tuples_.DeleteSubject(id_, h);
    });
    calls_.push_back([this](Async::ActionHandler& h) { return images_.Delete(id_, h); });
    calls_.push_back([this](Async::ActionHandler& h) {
      std::shared_ptr<TupleRecorderV1> recorder = tuples_.CreateRecorder();
      recorder->SetFilterUnknownPredicates(IsFilteredObjectV1(*after_));
      FlattenObjectV1(*after_, new_id_, *recorder);
      return recorder->Flush(h);
    });
    calls_.push_back([this](Async::ActionHandler& h) { return images_.Insert(new_id_, image_, h); });
  }

  const Por::View::Unit& key_;
  const Por::View::Unit& diff_;
  const ModificationResultPtr result_;
  TupleStoreV1& tuples_;
  ObjectImageTable& images_;
  Por::Construction::UnitFactory& factory_;
  std::deque<StoreCall> calls_;
  std::shared_ptr<Async::Job> running_;
  Common::Guid id_;
  Common::Guid new_id_;
  bool taken_ = false;
  Image image_;
  ObjectPtr before_;
  ObjectPtr after_;
};

class DatabaseObjectStore final : public OneTransactionStore {
 public:
  DatabaseObjectStore(const TableNamesV1& names, Por::Construction::UnitFactory& factory, Data::Database& database,
                      std::shared_ptr<const StringSet> indexed_predicates)
      : names_(names),
        factory_(factory),
        database_(database),
        indexed_predicates_(std::move(indexed_predicates)),
        purge_pending_(indexed_predicates_ != nullptr) {}

 protected:
  std::shared_ptr<Async::Job> CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                Async::ActionHandler& handler) override;

 private:
  class Transaction;

  // Removes the stray rows of one object when the draw says so; ends the purge otherwise.
  void Purge(Data::Connection& connection) {
    if (!DrawOneInThree() || !QueryExists(connection, StraySubjectsSql(names_.tupleTable))) {
      purge_pending_ = false;
      return;
    }
    ExecuteSql(connection, "DELETE FROM " + names_.tupleTable +
                               " WHERE Predicate NOT IN (SELECT Predicate FROM IndexedPredicate) AND Subject IN (" +
                               StraySubjectsSql(names_.tupleTable) + ")");
  }

  const TableNamesV1 names_;
  Por::Construction::UnitFactory& factory_;
  Data::Database& database_;
  const std::shared_ptr<const StringSet> indexed_predicates_;
  // Only the transaction that holds the gate reads or changes it.
  bool purge_pending_;
};

class DatabaseObjectStore::Transaction final : public IterableObjectStoreTransaction {
 public:
  Transaction(std::unique_ptr<Data::Connection> connection, DatabaseObjectStore& store)
      : IterableObjectStoreTransaction(store.factory_),
        connection_(std::move(connection)),
        store_(store),
        tuples_(MakeDbTupleStoreV1(*connection_, store.names_)),
        images_(MakeDbImageTable(*connection_, store.names_)) {
    if (store.indexed_predicates_ != nullptr) {
      tuples_ = std::make_unique<UnknownPredicatesFilteringTupleStoreV1>(std::move(tuples_), store.indexed_predicates_);
    }
  }

  // Neither committed nor rolled back: rolls back, its failure traced.
  ~Transaction() override {
    if (connection_ == nullptr) return;
    DropStatements();
    try {
      RollbackTransaction(*connection_);
    } catch (...) {
      Common::TraceError(kRollbackTraceLevel, CaughtError());
    }
  }

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return RunOperation(
        [&] {
          CheckObjectDepth(object);
          CheckObjectNames(object);
          return MakeInsertObjectOperation(object, result, *images_);
        },
        handler);
  }

  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    if (connection_ == nullptr) return Async::CompleteWithResult(MakeTransactionEnded(), handler);
    auto job = std::make_shared<UpdateObjectJob>(key, patch, result, *tuples_, *images_, store_.factory_);
    job->Start(handler);
    return job;
  }

  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    return RunOperation([&] { return MakeDeleteObjectOperation(object, result); }, handler);
  }

  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    return RunOperation([&] { return MakeSelectCountOperation(request, store_.names_, consumer, store_.factory_); }, handler);
  }

  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    return RunOperation([&] { return MakeSelectOperation(request, store_.names_, consumer, store_.factory_); },
                        handler);
  }

  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    return RunOperation([&] { return MakeSelectSingleObjectOperation(key, consumer); }, handler);
  }

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override { return End(true, handler); }

  // A second end (the rollback a batch sends after a failed commit) completes with success.
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    if (connection_ == nullptr) return Async::CompleteWithSuccess(handler);
    return End(false, handler);
  }

 private:
  template <class Make>
  std::shared_ptr<Async::Job> RunOperation(Make make, Async::ActionHandler& handler) const {
    if (connection_ == nullptr) return Async::CompleteWithResult(MakeTransactionEnded(), handler);
    std::unique_ptr<DataOperation> operation;
    try {
      operation = make();
    } catch (...) {
      return Async::CompleteWithResult(CaughtError(), handler);
    }
    auto job = std::make_shared<DataOperationJob>(std::move(operation), *tuples_, *images_, store_.factory_);
    job->Start(handler);
    return job;
  }

  std::shared_ptr<Async::Job> End(bool commit, Async::ActionHandler& handler) {
    if (connection_ == nullptr) return Async::CompleteWithResult(MakeTransactionEnded(), handler);
    DropStatements();
    auto job = std::make_shared<CommitJob>(std::move(connection_), commit);
    job->Start(handler);
    return job;
  }

  // The prepared statements go before their connection ends its transaction.
  void DropStatements() {
    images_.reset();
    tuples_.reset();
  }

  std::unique_ptr<Data::Connection> connection_;  // empty once Commit or Rollback took it
  DatabaseObjectStore& store_;
  std::unique_ptr<TupleStoreV1> tuples_;
  std::unique_ptr<ObjectImageTable> images_;
};

std::shared_ptr<Async::Job> DatabaseObjectStore::CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                   Async::ActionHandler& handler) {
  std::unique_ptr<Transaction> transaction;
  try {
    std::unique_ptr<Data::Connection> connection = database_.Open();
    if (purge_pending_) Purge(*connection);
    try {
      Dml::BeginTransaction(*connection);
    } catch (...) {
      // A shared connection counts this holder from the Begin on, whether the BEGIN succeeded or
      // not (it failed or was cancelled while waiting for the file's lock): the holder leaves it
      // by a Rollback, or the next transaction on the file would join the one left open.
      try {
        RollbackTransaction(*connection);
      } catch (...) {
        Common::TraceError(kRollbackTraceLevel, CaughtError());
      }
      throw;
    }
    transaction = std::make_unique<Transaction>(std::move(connection), *this);
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  out = std::move(transaction);
  return Async::CompleteWithSuccess(handler);
}

class SqlObjectStoreType final : public ObjectStoreType {
 public:
  SqlObjectStoreType(std::unique_ptr<Data::Database> database, std::shared_ptr<DbConfiguration> configuration,
                     std::shared_ptr<const StringSet> indexed_predicates)
      : database_(std::move(database)),
        configuration_(std::move(configuration)),
        indexed_predicates_(std::move(indexed_predicates)) {}

  std::unique_ptr<ObjectStore> CreateStore(Por::Construction::UnitFactory& unit_factory, const PatternFactory&,
                                           const std::string& prefix) const override {
    const TableNames names(prefix);
    {
      std::unique_ptr<Data::Connection> connection = database_->Open();
      configuration_->CreateSchema(*connection, names);
    }
    return std::make_unique<DatabaseObjectStore>(names.namesV1, unit_factory, *database_, indexed_predicates_);
  }

 private:
  const std::unique_ptr<Data::Database> database_;
  const std::shared_ptr<DbConfiguration> configuration_;
  const std::shared_ptr<const StringSet> indexed_predicates_;
};

}  // namespace

std::unique_ptr<ObjectStoreType> MakeSqlObjectStoreType(std::unique_ptr<Data::Database> database,
                                                        std::shared_ptr<DbConfiguration> configuration,
                                                        std::shared_ptr<const StringSet> indexed_predicates) {
  return std::make_unique<SqlObjectStoreType>(std::move(database), std::move(configuration),
                                              std::move(indexed_predicates));
}

std::unique_ptr<ObjectStoreType> MakeSqlObjectStoreType(std::unique_ptr<Data::Database> database,
                                                        std::shared_ptr<DbConfiguration> configuration) {
  return MakeSqlObjectStoreType(std::move(database), std::move(configuration), nullptr);
}

}  // namespace Dml
