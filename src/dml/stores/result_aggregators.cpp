#include "dml/stores/result_aggregators.h"

#include "async/job_blocks.h"
#include "dml/client/options/errors.h"
#include "dml/dml_error.h"

namespace Dml {

namespace {
constexpr Common::LineTag kCompositeFailureTag = 0x3A6C1E0D5B9F2471ULL;
}  // namespace

Common::Error ActionListResultAggregator::Aggregate(Common::Error result) {
  results_.push_back(std::move(result));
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
  Common::Error not_found;
  Common::Error exists;
  Common::Error other;
  for (const Common::Error& result : results_) {
    if (not_found.IsEmpty() && result.HasCode(ErrorCode::kObjectNotFound)) {
      not_found = result;
    } else if (exists.IsEmpty() && result.HasCode(ErrorCode::kObjectExists)) {
      exists = result;
    } else if (other.IsEmpty() && result) {
      other = result;
    }
  }
  if (other) return other;
  if (not_found.IsEmpty() != exists.IsEmpty()) return not_found ? not_found : exists;
  return Common::Error();
}

bool StrictResultAggregator::IsSucceeded() const {
  for (const Common::Error& result : Results()) {
    if (result) return false;
  }
  return true;
}

bool LazyResultAggregator::IsSucceeded() const {
  for (const Common::Error& result : Results()) {
    if (!result) return true;
  }
  return false;
}

}  // namespace Dml
