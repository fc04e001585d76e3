// Dml::BeginWrapped: what a decorating store's BeginTransaction does, at the cost of one small
// object: begins the transaction of the store below and stores the wrapped transaction in `out`.
#ifndef VELRUN_DML_STORES_WRAPPED_BEGIN_H_
#define VELRUN_DML_STORES_WRAPPED_BEGIN_H_

#include <atomic>
#include <memory>
#include <utility>

#include "async/action.h"
#include "dml/stores/object_store.h"

namespace Dml {
namespace Detail {

// Hands the begin's completion to whichever of the calling frame and the completing thread comes
// second, then wraps the transaction and reports. Keeps itself until it has reported.
class WrappedBegin : public Async::ActionHandler {
 public:
  WrappedBegin(std::unique_ptr<ObjectStoreTransaction>& out, Async::ActionHandler& handler)
      : out_(out), handler_(handler) {}

  std::shared_ptr<Async::Job> Start(ObjectStore& inner, std::shared_ptr<WrappedBegin> self);
  void OnCompletion(Common::Error result) override;

 protected:
  virtual std::unique_ptr<ObjectStoreTransaction> Wrap(std::unique_ptr<ObjectStoreTransaction> inner) = 0;

 private:
  enum Phase : int { kCalling, kCompleted, kReturned };

  void Finish(Common::Error result);

  std::unique_ptr<ObjectStoreTransaction>& out_;
  Async::ActionHandler& handler_;
  std::unique_ptr<ObjectStoreTransaction> inner_;
  Common::Error result_;
  std::atomic<int> phase_{kCalling};
  std::shared_ptr<WrappedBegin> self_;
};

template <class WrapFunction>
class WrappedBeginWith final : public WrappedBegin {
 public:
  WrappedBeginWith(std::unique_ptr<ObjectStoreTransaction>& out, Async::ActionHandler& handler, WrapFunction wrap)
      : WrappedBegin(out, handler), wrap_(std::move(wrap)) {}

 private:
  std::unique_ptr<ObjectStoreTransaction> Wrap(std::unique_ptr<ObjectStoreTransaction> inner) override {
    return wrap_(std::move(inner));
  }
  WrapFunction wrap_;
};

}  // namespace Detail

// Begins `inner`'s transaction and stores `wrap(transaction)` in `out`, on the calling thread when
// the begin completes inside its call, else on the thread of its completion. A failed begin, or a
// wrap that throws, reaches `handler` as it is and leaves `out` as it was. The job is the begin's
// (its Cancel reaches the begin), empty when everything ended inside the call.
template <class WrapFunction>
std::shared_ptr<Async::Job> BeginWrapped(ObjectStore& inner, std::unique_ptr<ObjectStoreTransaction>& out,
                                         Async::ActionHandler& handler, WrapFunction wrap) {
  auto begin = std::make_shared<Detail::WrappedBeginWith<WrapFunction>>(out, handler, std::move(wrap));
  Detail::WrappedBegin& started = *begin;
  return started.Start(inner, std::move(begin));
}

}  // namespace Dml

#endif  // VELRUN_DML_STORES_WRAPPED_BEGIN_H_
