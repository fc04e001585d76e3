// Dml::BeginWrapped: what a decorating store's BeginTransaction does, at the cost of one small
// object (kept per thread for the next begin when it ended inside the call): begins the transaction of the store below and stores the wrapped transaction in `out`.
#ifndef VELRUN_DML_STORES_WRAPPED_BEGIN_H_
#define VELRUN_DML_STORES_WRAPPED_BEGIN_H_

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "async/action.h"
#include "dml/stores/object_store.h"
#include "dml/stores/thread_cache.h"

namespace Dml {
namespace Detail {

// Hands the begin's completion to whichever of the calling frame and the completing thread comes
// second, then wraps the transaction and reports. Keeps itself until it has reported.
class WrappedBegin : public Async::ActionHandler {
 public:
  // `finished` tells whether everything ended inside the call, on this thread.
  std::shared_ptr<Async::Job> Start(ObjectStore& inner, std::shared_ptr<WrappedBegin> self, bool& finished);
  void OnCompletion(Common::Error result) override;

 protected:
  void Reset(std::unique_ptr<ObjectStoreTransaction>& out, Async::ActionHandler& handler) {
    out_ = &out;
    handler_ = &handler;
    phase_.store(kCalling, std::memory_order_relaxed);
  }
  virtual std::unique_ptr<ObjectStoreTransaction> Wrap(std::unique_ptr<ObjectStoreTransaction> inner) = 0;
  // Lets go of what the wrap holds (a kept begin holds nothing of its last store).
  virtual void ForgetWrap() = 0;

 private:
  enum Phase : int { kCalling, kCompleted, kReturned };

  void Finish(Common::Error result);

  std::unique_ptr<ObjectStoreTransaction>* out_ = nullptr;
  Async::ActionHandler* handler_ = nullptr;
  std::unique_ptr<ObjectStoreTransaction> inner_;
  Common::Error result_;
  std::atomic<int> phase_{kCalling};
  std::shared_ptr<WrappedBegin> self_;
};

template <class WrapFunction>
class WrappedBeginWith final : public WrappedBegin {
 public:
  void Reset(std::unique_ptr<ObjectStoreTransaction>& out, Async::ActionHandler& handler, WrapFunction wrap) {
    WrappedBegin::Reset(out, handler);
    wrap_.emplace(std::move(wrap));
  }

 private:
  std::unique_ptr<ObjectStoreTransaction> Wrap(std::unique_ptr<ObjectStoreTransaction> inner) override {
    return (*wrap_)(std::move(inner));
  }
  void ForgetWrap() override { wrap_.reset(); }
  std::optional<WrapFunction> wrap_;
};

}  // namespace Detail

// Begins `inner`'s transaction and stores `wrap(transaction)` in `out`, on the calling thread when
// the begin completes inside its call, else on the thread of its completion. A failed begin, or a
// wrap that throws, reaches `handler` as it is and leaves `out` as it was. The job is the begin's
// (its Cancel reaches the begin), empty when everything ended inside the call.
template <class WrapFunction>
std::shared_ptr<Async::Job> BeginWrapped(ObjectStore& inner, std::unique_ptr<ObjectStoreTransaction>& out,
                                         Async::ActionHandler& handler, WrapFunction wrap) {
  // A begin that ended inside the call is kept for the next one on this thread.
  using Begin = Detail::WrappedBeginWith<WrapFunction>;
  using Kept = Detail::ThreadCache<Begin, 4>;
  std::shared_ptr<Begin> begin = Kept::Take();
  if (!begin) begin = std::make_shared<Begin>();
  begin->Reset(out, handler, std::move(wrap));
  Detail::WrappedBegin& started = *begin;
  bool finished = false;
  std::shared_ptr<Async::Job> job = started.Start(inner, begin, finished);
  if (finished) Kept::Give(begin);
  return job;
}

}  // namespace Dml

#endif  // VELRUN_DML_STORES_WRAPPED_BEGIN_H_
