// Result aggregators of composite store operations: they record the completion of every component
// step, say whether the operation as a whole succeeded, and build the error it then reports.
#ifndef VELRUN_DML_STORES_RESULT_AGGREGATORS_H_
#define VELRUN_DML_STORES_RESULT_AGGREGATORS_H_

#include <memory>

#include "async/action.h"
#include "common/error.h"

namespace Dml {

// A component's failure that completed inside a start of a job without a description of its own
// reaches the composite decorated with 0xF90004 "ASYNC: Unidentified job.": the error without such
// records, so that the composite's error names the component's own as its cause on every timing.
Common::Error WithoutJobRecord(Common::Error error);

class ActionResultAggregator : public Common::NonCopyable {
 public:
  virtual ~ActionResultAggregator() = default;
  // Records one component's completion; returns what the step completes with (always success: a
  // failing component never fails its step, the verdict decides at the end).
  virtual Common::Error Aggregate(Common::Error result) = 0;
  virtual bool IsSucceeded() const = 0;
  // An action that completes at once with the composite error. It refers to this aggregator, which
  // must outlive it.
  virtual std::unique_ptr<Async::Action> MakeFailureAction() const = 0;
};

// Judges results in completion order; the composite error names the operation and picks its cause:
// the first failure that is neither "not found" nor "exists" wins, else "exists" (one component's
// not finding an id another holds says less), else "not found" (a second one of a kind counts as
// another failure), else no cause. Only the
// candidates for the cause are kept, so recording a result allocates nothing.
class ActionListResultAggregator : public ActionResultAggregator {
 public:
  explicit ActionListResultAggregator(const char16_t* operation_name) : operation_name_(operation_name) {}

  Common::Error Aggregate(Common::Error result) override;
  std::unique_ptr<Async::Action> MakeFailureAction() const override;
  // The 0xFC0032 failure of this operation, with its cause when one is picked.
  Common::Error ComposeError() const;
  Common::Error SelectCause() const;

 protected:
  size_t GetSuccessCount() const { return successes_; }
  size_t GetFailureCount() const { return failures_; }

 private:
  // A literal: the name is only read when an error is composed.
  const char16_t* const operation_name_;
  size_t successes_ = 0;
  size_t failures_ = 0;
  Common::Error not_found_;
  Common::Error exists_;
  Common::Error other_;
};

// Every component must have succeeded (true over nothing).
class StrictResultAggregator : public ActionListResultAggregator {
 public:
  using ActionListResultAggregator::ActionListResultAggregator;
  bool IsSucceeded() const override;
};

// One component success is enough (false over nothing).
class LazyResultAggregator : public ActionListResultAggregator {
 public:
  using ActionListResultAggregator::ActionListResultAggregator;
  bool IsSucceeded() const override;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_RESULT_AGGREGATORS_H_
