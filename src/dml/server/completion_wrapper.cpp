#include "dml/server/completion_wrapper.h"

namespace Dml {
namespace Monitoring {

void CompletionWrapper::OnCompletion(Common::Error result) {
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  observer_.OnCompleted(id_, result, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  handler_.OnCompletion(std::move(result));
}

}  // namespace Monitoring
}  // namespace Dml
