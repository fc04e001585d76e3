#include "dml/stores/result_aggregators.h"

#include "async/action.h"
#include "async/errors.h"
#include "async/job_blocks.h"
#include "dml/client/options/errors.h"
#include "dml/dml_error.h"

namespace Dml {

namespace {
constexpr Common::LineTag kCompositeFailureTag = 0x3A6C1E0D5B9F2471ULL;
}  // namespace

Common::Error WithoutJobRecord(Common::Error error) {
  while (error.GetCode() == Async::kErrorJobFailed && error.GetLineTag() == Async::BaseJob::kMessageId &&
         error.GetCause().GetCode() != 0) {
    error = error.GetCause();
  }
  return error;
}

Common::Error ActionListResultAggregator::Aggregate(Common::Error result) {
  if (result.IsEmpty()) {
    ++successes_;
    return Common::Error();
  }
  ++failures_;
  result = WithoutJobRecord(std::move(result));
  if (not_found_.IsEmpty() && result.HasCode(ErrorCode::kObjectNotFound)) {
    not_found_ = std::move(result);
  } else if (exists_.IsEmpty() && result.HasCode(ErrorCode::kObjectExists)) {
    exists_ = std::move(result);
  } else if (other_.IsEmpty()) {
    other_ = std::move(result);
  }
  return Common::Error();
}

std::unique_ptr<Async::Action> ActionListResultAggregator::MakeFailureAction() const {
  return Async::MakeVerboseSynchronousAction([this] { return ComposeError(); });
}

Common::Error ActionListResultAggregator::ComposeError() const {
  Common::Error error = Errors::MakeCompositeStoreFailure(kCompositeFailureTag, operation_name_);
  Common::Error cause = SelectCause();
  if (cause) error.SetCause(cause);
  return error;
}

Common::Error ActionListResultAggregator::SelectCause() const {
  if (other_) return other_;
  // One component holds the id another failed to find: the one that holds it says why.
  return exists_ ? exists_ : not_found_;
}

bool StrictResultAggregator::IsSucceeded() const { return GetFailureCount() == 0; }

bool LazyResultAggregator::IsSucceeded() const { return GetSuccessCount() > 0; }

}  // namespace Dml
