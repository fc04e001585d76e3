// The pull cycle of a remote subscriber: "ReadSubscription" runs again as soon as the previous
// one succeeded, and each pulled list (or the failure that ends the cycle) goes to the consumer.
//
// The cycle reaches its consumer through a ConsumerLink, which the consumer cuts when it goes; so
// a consumer destroyed on the thread that delivers its pulls (from a reader callback) need not
// wait for the cycle to end, which only that thread could bring about.
#ifndef VELRUN_DML_CLIENT_REMOTE_PULL_CYCLE_H_
#define VELRUN_DML_CLIENT_REMOTE_PULL_CYCLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "async/job_control.h"
#include "binding/access_point.h"
#include "dml/client/remote/consumer.h"

namespace Dml {
namespace Client {

class ConsumerLink {
 public:
  explicit ConsumerLink(Consumer& consumer) : consumer_(&consumer) {}
  // Forward to the consumer until the link is cut; then nothing happens.
  void Consume(ViewUpdates updates);
  void OnError(const Common::Error& error);
  // The consumer is going. A call in progress on another thread is the cutter's to wait for.
  void Cut();
  // Whether the calling thread is the one handing the consumer a pull's result.
  bool OnDeliveringThread() const { return delivering_.load() == std::this_thread::get_id(); }

 private:
  template <class Call>
  void Forward(Call&& call);

  std::mutex lock_;
  Consumer* consumer_;
  std::atomic<std::thread::id> delivering_{};
};

// Runs its action cyclically until the first failure or a cancel, which is its result. Once
// started it keeps itself alive until that result has arrived.
class ProductionCycle final : public Async::WaitingHandler, public std::enable_shared_from_this<ProductionCycle> {
 public:
  explicit ProductionCycle(std::unique_ptr<Async::Action> action);
  // Once, on a cycle owned by a std::shared_ptr.
  void Start();
  // Cancels the cycle; with `wait`, returns once a started cycle has ended.
  void Stop(bool wait);
  void OnCompletion(Common::Error result) override;

 private:
  std::unique_ptr<Async::Action> action_;
  Async::JobControl control_;
  std::atomic<bool> started_{false};
  std::mutex self_lock_;
  std::shared_ptr<ProductionCycle> self_;
};

// The cycle of "ReadSubscription" calls of `subscriber`, each result handed to `link`.
std::shared_ptr<ProductionCycle> MakeTransmissionCycle(std::shared_ptr<Binding::AccessPoint> access_point,
                                                       uint32_t subscriber, std::shared_ptr<ConsumerLink> link);

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_PULL_CYCLE_H_
