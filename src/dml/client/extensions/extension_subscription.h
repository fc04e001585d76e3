// The subscription of an extended Subscribe: an action hive of its own reads the parent
// subscription's news (new, updated and removed parents become child holders, updates, detaches)
// and every live branch's child subscription; each Read waits for the hive's next events and then
// hands the caller the changes of the enriched objects since the previous Read.
#ifndef VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_SUBSCRIPTION_H_
#define VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_SUBSCRIPTION_H_

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dml/client/extensions/child_holders.h"
#include "dml/server/server_view.h"
#include "por/util/unit_compare.h"

namespace Dml {

class ExtensionSubscription final : public Subscription,
                                    public SubscriptionReader,
                                    public std::enable_shared_from_this<ExtensionSubscription> {
 public:
  // What the caller owns; destroying it shuts the extension subscription down.
  class SubscriptionAdaptor final : public SharedSubscriptionAdaptor {
   public:
    explicit SubscriptionAdaptor(std::shared_ptr<ExtensionSubscription> subscription)
        : SharedSubscriptionAdaptor(subscription), subscription_(std::move(subscription)) {}
    ~SubscriptionAdaptor() override { subscription_->Shutdown(); }

   private:
    const std::shared_ptr<ExtensionSubscription> subscription_;
  };

  ExtensionSubscription(PostOffice& office, ExtensionContext context, Por::Construction::UnitFactory& factory);

  // The slot the parent Subscribe fills.
  std::unique_ptr<Subscription>& GetParentSlot() { return parent_; }

  // After the initial report: the holders (a key met twice keeps its first holder) and the hive
  // that reads the parent's news. Nothing once shut down.
  void Start(const std::vector<std::shared_ptr<ChildHolder>>& holders);

  // Before Start (or after a failed start) completes at once with success, delivering nothing. A
  // delivery that fails (an enriched object that cannot be built) fails the Read with the error.
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override;

  // News of the parent subscription.
  void OnCreated(const Por::View::Unit& object) override;
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  void OnDeleted(const Por::View::Unit& key) override;

  void Shutdown();

 private:
  struct KeyLess {
    bool operator()(const UnitPtr& a, const UnitPtr& b) const { return Por::Util::CompareUnits(*a, *b) < 0; }
  };
  using HolderMap = std::map<UnitPtr, std::shared_ptr<ChildHolder>, KeyLess>;

  std::vector<std::shared_ptr<ChildHolder>> Snapshot();
  void Deliver(SubscriptionReader& reader);

  Por::Construction::UnitFactory& factory_;
  [[maybe_unused]] PostOffice& office_;
  const ExtensionContext context_;
  std::unique_ptr<Subscription> parent_;
  const std::shared_ptr<HiveGuard> hive_ = std::make_shared<HiveGuard>();

  // Orders Start and Shutdown.
  std::mutex life_lock_;
  std::mutex lock_;
  HolderMap holders_;
  std::vector<std::shared_ptr<ChildHolder>> detached_;
  // Under life_lock_.
  Async::ActionHive::RecordKey news_record_ = 0;
  bool shut_down_ = false;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_SUBSCRIPTION_H_
