// Dml::Client::InMemoryUpdateCache: the updates of one interest of a remote subscriber, kept
// between the pulls that bring them and the Reads of its channel. A Read (Checkout) takes what is
// cached, or waits as the one pending read until the next delivery. A delivered error is kept until
// the next delivery replaces it.
#ifndef VELRUN_DML_CLIENT_REMOTE_UPDATE_CACHE_H_
#define VELRUN_DML_CLIENT_REMOTE_UPDATE_CACHE_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "async/action.h"
#include "dml/client/remote/consumer.h"
#include "dml/readers.h"

namespace Dml {
namespace Client {

class InMemoryUpdateCache final : public Consumer {
 public:
  // The pending read: its handler is taken out once, by the delivery or by Cancel. A cancelled
  // read stays pending until the next delivery clears it.
  class CheckoutJob final : public Async::BaseJob {
   public:
    CheckoutJob(SubscriptionReader& reader, Async::ActionHandler& handler) : reader_(reader), handler_(&handler) {}
    // The handler receives 0xF90002 unless the delivery took it first.
    void Cancel() override;
    // Kept until the handler has been called (the handler's own holder, for callers that let the
    // job go early).
    void Keep(std::shared_ptr<void> held) { held_ = std::move(held); }

   private:
    friend class InMemoryUpdateCache;
    Async::ActionHandler* TakeHandler() { return handler_.exchange(nullptr, std::memory_order_acq_rel); }
    void Complete(Async::ActionHandler* handler, const Common::Error& result);

    SubscriptionReader& reader_;
    std::atomic<Async::ActionHandler*> handler_;
    std::shared_ptr<void> held_;
  };

  void Consume(ViewUpdates updates) override { Deliver(std::move(updates), Common::Error()); }
  void OnError(const Common::Error& error) override { Deliver(ViewUpdates(), error); }

  // A stored failure completes the handler at once with it; a pending read with 0xFC000C; cached
  // updates go to the reader and the handler gets success, all before the call returns (empty
  // job); else the returned job is the new pending read.
  std::shared_ptr<Async::Job> Checkout(SubscriptionReader& reader, Async::ActionHandler& handler);
  // The same, with `held` kept by a pending read until its handler has been called.
  std::shared_ptr<Async::Job> Checkout(SubscriptionReader& reader, Async::ActionHandler& handler,
                                       std::shared_ptr<void> held);
  // Cancels the pending read, if any (it stays recorded until the next delivery).
  void CancelPending();

 private:
  void Deliver(ViewUpdates updates, const Common::Error& error);

  std::mutex lock_;
  ViewUpdates updates_;
  std::shared_ptr<CheckoutJob> pending_;
  Common::Error error_;
};

// Hands `updates` to `reader` in order by their Type (guarded: a throwing reader is traced).
void DeliverViewUpdates(const ViewUpdates& updates, SubscriptionReader& reader);

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_UPDATE_CACHE_H_
