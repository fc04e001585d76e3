#include "dml/stores/wrapped_begin.h"

#include "dml/dml_error.h"

namespace Dml {
namespace Detail {

std::shared_ptr<Async::Job> WrappedBegin::Start(ObjectStore& inner, std::shared_ptr<WrappedBegin> self,
                                                bool& finished) {
  self_ = std::move(self);
  finished = false;
  std::shared_ptr<Async::Job> job;
  try {
    job = inner.BeginTransaction(inner_, *this);
  } catch (...) {
    // A begin that throws has not taken the handler.
    Finish(CaughtError());
    finished = true;
    return nullptr;
  }
  if (phase_.exchange(kReturned, std::memory_order_acq_rel) == kCalling) return job;  // goes on in OnCompletion
  Finish(std::move(result_));
  finished = true;
  return nullptr;
}

void WrappedBegin::OnCompletion(Common::Error result) {
  result_ = std::move(result);
  if (phase_.exchange(kCompleted, std::memory_order_acq_rel) != kReturned) return;  // Start takes it
  Finish(std::move(result_));
}

void WrappedBegin::Finish(Common::Error result) {
  std::shared_ptr<WrappedBegin> last = std::move(self_);
  std::unique_ptr<ObjectStoreTransaction>& out = *out_;
  Async::ActionHandler& handler = *handler_;
  if (!result) {
    try {
      std::unique_ptr<ObjectStoreTransaction> wrapped = Wrap(std::move(inner_));
      if (wrapped.get() != out.get()) out = std::move(wrapped);
    } catch (...) {
      result = CaughtError();
    }
  }
  inner_.reset();
  ForgetWrap();
  handler.OnCompletion(std::move(result));
}

}  // namespace Detail
}  // namespace Dml
