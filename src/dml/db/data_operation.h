// One operation of a version-1 store transaction (a create, delete, count, read or read by key) and
// the job that runs it: first against the transaction's tuple table, then against its image table,
// then to its result.
#ifndef VELRUN_DML_DB_DATA_OPERATION_H_
#define VELRUN_DML_DB_DATA_OPERATION_H_

#include <memory>

#include "async/action.h"
#include "common/types.h"
#include "dml/db/object_image_table.h"
#include "dml/db/v1_tuple_store.h"
#include "por/unit_factory.h"

namespace Dml {

class DataOperation : public Common::NonCopyable {
 public:
  virtual ~DataOperation() = default;
  virtual std::shared_ptr<Async::Job> ProcessTuples(TupleStoreV1& tuples, Async::ActionHandler& handler) = 0;
  // Runs between the halves; an error whose code is not zero ends the job.
  virtual Common::Error AfterTuples() = 0;
  virtual std::shared_ptr<Async::Job> ProcessImages(ObjectImageTable& images, Async::ActionHandler& handler) = 0;
  // The job's result.
  virtual Common::Error Complete(Por::Construction::UnitFactory& factory) = 0;
  virtual Async::EntityDescription Describe() const = 0;
};

// Runs ProcessTuples, AfterTuples, ProcessImages and Complete in turn; the first failure ends the job
// with that error as it is, and the later steps do not run. The job owns the operation; the tuple
// store, image table and factory must outlive it. Describes itself as its operation does.
class DataOperationJob final : public Async::BaseJob {
 public:
  DataOperationJob(std::unique_ptr<DataOperation> operation, TupleStoreV1& tuples, ObjectImageTable& images,
                   Por::Construction::UnitFactory& factory);

  // The caller keeps the job until `handler` has been called.
  void Start(Async::ActionHandler& handler);
  Async::EntityDescription Describe() override { return operation_->Describe(); }
  void Cancel() override;

 private:
  std::unique_ptr<DataOperation> operation_;
  TupleStoreV1& tuples_;
  ObjectImageTable& images_;
  Por::Construction::UnitFactory& factory_;
  std::shared_ptr<Async::Job> running_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_DATA_OPERATION_H_
