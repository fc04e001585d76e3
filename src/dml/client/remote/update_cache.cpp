#include "dml/client/remote/update_cache.h"

#include <utility>

#include "async/errors.h"
#include "dml/client/remote/async_request.h"
#include "dml/client/remote/remote_subscription.h"
#include "dml/dml_error.h"

namespace Dml {
namespace Client {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/remote/update_cache.cpp");
constexpr uint32_t kOperationRunning = 0xFC000C;

}  // namespace

void InMemoryUpdateCache::CheckoutJob::Complete(Async::ActionHandler* handler, const Common::Error& result) {
  CompleteGuarded(handler, result);
  held_.reset();
}

void InMemoryUpdateCache::CheckoutJob::Cancel() {
  if (Async::ActionHandler* handler = TakeHandler()) Complete(handler, Async::GetCancelledError());
}

std::shared_ptr<Async::Job> InMemoryUpdateCache::Checkout(SubscriptionReader& reader, Async::ActionHandler& handler) {
  return Checkout(reader, handler, nullptr);
}

std::shared_ptr<Async::Job> InMemoryUpdateCache::Checkout(SubscriptionReader& reader, Async::ActionHandler& handler,
                                                          std::shared_ptr<void> held) {
  ViewUpdates taken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (error_) return Async::CompleteWithResult(error_, handler);
    if (pending_) {
      return Async::CompleteWithResult(MakeError(VELRUN_TAG(1), kOperationRunning, Common::Msg::DmlOperationRunning),
                                       handler);
    }
    if (updates_.empty()) {
      pending_ = std::make_shared<CheckoutJob>(reader, handler);
      pending_->Keep(std::move(held));
      return pending_;
    }
    taken.swap(updates_);
  }
  DeliverUpdates(ToUpdateRecords(std::move(taken)), reader);
  return Async::CompleteWithSuccess(handler);
}

void InMemoryUpdateCache::CancelPending() {
  std::shared_ptr<CheckoutJob> pending;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending = pending_;
  }
  if (pending) pending->Cancel();
}

void InMemoryUpdateCache::Deliver(ViewUpdates updates, const Common::Error& error) {
  std::shared_ptr<CheckoutJob> pending;
  Async::ActionHandler* handler = nullptr;
  ViewUpdates taken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    error_ = error;
    pending.swap(pending_);
    if (updates_.empty()) {
      updates_.swap(updates);
    } else {
      updates_.insert(updates_.end(), std::make_move_iterator(updates.begin()), std::make_move_iterator(updates.end()));
    }
    if (pending) handler = pending->TakeHandler();
    if (handler != nullptr) taken.swap(updates_);
  }
  if (handler == nullptr) return;
  DeliverUpdates(ToUpdateRecords(std::move(taken)), pending->reader_);
  pending->Complete(handler, error);
}

}  // namespace Client
}  // namespace Dml
