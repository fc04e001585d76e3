#include "dml/client/extensions/extension_subscription.h"

#include "common/message_catalogue.h"
#include "common/trace.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/extensions/extension_subscription.cpp");

}  // namespace

// Delivers when the hive's wait succeeded, then completes the caller's handler once.
class DeliveringHandler final : public Async::ActionHandler {
 public:
  DeliveringHandler(std::shared_ptr<ExtensionSubscription> subscription, std::function<void()> deliver,
                    Async::ActionHandler& target)
      : subscription_(std::move(subscription)), deliver_(std::move(deliver)), target_(target) {}

  void OnCompletion(Common::Error result) override {
    std::unique_ptr<DeliveringHandler> self(this);
    if (!result) {
      try {
        deliver_();
      } catch (const Common::Error& caught) {
        Common::Error traced =
            MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlExtensionDeliveryFailed);
        traced.SetCause(caught);
        Common::TraceError(1, traced);
        result = caught;
      }
    }
    std::shared_ptr<ExtensionSubscription> keep = std::move(subscription_);
    target_.OnCompletion(std::move(result));
  }

 private:
  std::shared_ptr<ExtensionSubscription> subscription_;
  const std::function<void()> deliver_;
  Async::ActionHandler& target_;
};

ExtensionSubscription::ExtensionSubscription(PostOffice& office, ExtensionContext context,
                                             Por::Construction::UnitFactory& factory)
    : factory_(factory), office_(office), context_(std::move(context)) {}

void ExtensionSubscription::Start(const std::vector<std::shared_ptr<ChildHolder>>& holders) {
  std::lock_guard<std::mutex> life(life_lock_);
  if (shut_down_ || !parent_) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const std::shared_ptr<ChildHolder>& holder : holders) holders_.emplace(holder->GetParentKey(), holder);
  }
  hive_->Open(nullptr);
  // The records may refer to this object: Shutdown detaches the hive with a reference to it.
  news_record_ = hive_->AddCyclicAction(std::make_unique<Actions::ReadNews>(*parent_, *this));
}

std::vector<std::shared_ptr<ChildHolder>> ExtensionSubscription::Snapshot() {
  std::vector<std::shared_ptr<ChildHolder>> holders;
  std::lock_guard<std::mutex> lock(lock_);
  holders.reserve(holders_.size());
  for (const auto& entry : holders_) holders.push_back(entry.second);
  return holders;
}

std::shared_ptr<Async::Job> ExtensionSubscription::Read(SubscriptionReader& reader, Async::ActionHandler& handler) {
  for (const std::shared_ptr<ChildHolder>& holder : Snapshot()) holder->AttachBranches(hive_);
  std::shared_ptr<ExtensionSubscription> self = shared_from_this();
  auto* deliver = new DeliveringHandler(self, [this, &reader] { Deliver(reader); }, handler);
  return hive_->WaitForEvents(*deliver);
}

void ExtensionSubscription::Deliver(SubscriptionReader& reader) {
  for (const std::shared_ptr<ChildHolder>& holder : Snapshot()) holder->DeliverChanges(reader);
  std::vector<std::shared_ptr<ChildHolder>> detached;
  {
    std::lock_guard<std::mutex> lock(lock_);
    detached.swap(detached_);
  }
  for (const std::shared_ptr<ChildHolder>& holder : detached) holder->DeliverChanges(reader);
}

void ExtensionSubscription::OnCreated(const Por::View::Unit& object) {
  if (!context_.AcceptsParent(object)) return;
  std::shared_ptr<ChildHolder> holder = context_.config->CreateChildHolder(
      context_.options, Por::Util::CopyUnitShared(object, factory_), context_.points);
  std::lock_guard<std::mutex> lock(lock_);
  holders_.emplace(holder->GetParentKey(), holder);  // an existing entry for the key stays
}

void ExtensionSubscription::OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) {
  std::shared_ptr<ChildHolder> holder;
  {
    const UnitPtr probe(std::shared_ptr<const Por::View::Unit>(), &key);
    std::lock_guard<std::mutex> lock(lock_);
    auto it = holders_.find(probe);
    if (it == holders_.end()) return;
    holder = it->second;
  }
  holder->UpdateParent(diff);
}

void ExtensionSubscription::OnDeleted(const Por::View::Unit& key) {
  std::shared_ptr<ChildHolder> holder;
  {
    const UnitPtr probe(std::shared_ptr<const Por::View::Unit>(), &key);
    std::lock_guard<std::mutex> lock(lock_);
    auto it = holders_.find(probe);
    if (it == holders_.end()) return;
    holder = std::move(it->second);
    holders_.erase(it);
    detached_.push_back(holder);
  }
  holder->Detach();
}

void ExtensionSubscription::Shutdown() {
  std::shared_ptr<ExtensionSubscription> self = shared_from_this();
  std::lock_guard<std::mutex> life(life_lock_);
  if (shut_down_) return;
  shut_down_ = true;
  hive_->RemoveAction(std::exchange(news_record_, 0));
  std::vector<std::shared_ptr<ChildHolder>> moved;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : holders_) moved.push_back(std::move(entry.second));
    holders_.clear();
    detached_.insert(detached_.end(), moved.begin(), moved.end());
  }
  for (const std::shared_ptr<ChildHolder>& holder : moved) holder->Detach();
  hive_->Detach(self);
}

}  // namespace Dml
