#include "dml/client/extensions/branch_holders.h"

#include "async/semaphore.h"
#include "dml/client/options/report_options.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"

namespace Dml {

// Holds the child subscription of one subscribe and forwards its news to the branch while the
// branch still wants them.
class ExtensionBranchHolder::SubscriptionHolder final : public ReportReader,
                                                        public SubscriptionReader,
                                                        public std::enable_shared_from_this<SubscriptionHolder> {
 public:
  explicit SubscriptionHolder(std::weak_ptr<ExtensionBranchHolder> branch) : branch_(std::move(branch)) {}

  void OnReport(const Por::View::Unit& object) override {
    if (auto branch = Target()) branch->OnReport(object);
  }
  void OnCreated(const Por::View::Unit& object) override {
    if (auto branch = Target()) branch->OnCreated(object);
  }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override {
    if (auto branch = Target()) branch->OnUpdated(key, diff);
  }
  void OnDeleted(const Por::View::Unit& key) override {
    if (auto branch = Target()) branch->OnDeleted(key);
  }

  void Disable() {
    std::lock_guard<std::mutex> lock(lock_);
    forwarding_ = false;
  }

  bool HasSubscription() {
    std::lock_guard<std::mutex> lock(lock_);
    return subscription_ != nullptr;
  }

  void SetSubscription(std::unique_ptr<Subscription> subscription) {
    std::unique_ptr<Subscription> previous;
    std::lock_guard<std::mutex> lock(lock_);
    previous = std::move(subscription_);
    subscription_ = std::move(subscription);
  }

  // Subscribes with `view`; the holder and the slot live until the subscribe has completed.
  std::shared_ptr<Async::Job> Subscribe(PostOffice& office, const ViewSpec& view, Async::ActionHandler& handler) {
    auto setter = std::make_shared<SetSubscriptionHandler>(shared_from_this(), handler);
    setter->self = setter;
    return office.Subscribe(view, *this, setter->slot, *setter);
  }

  std::unique_ptr<Async::Action> CreateSubscribeAction(PostOffice& office, ViewSpec view) {
    std::shared_ptr<SubscriptionHolder> self = shared_from_this();
    return Async::ActionAdaptor::Make([self, &office, view](Async::ActionHandler& handler) {
      return self->Subscribe(office, view, handler);
    });
  }

  // Reads the child subscription; the holder lives until the read has completed.
  std::unique_ptr<Async::Action> CreateReadAction() {
    std::shared_ptr<SubscriptionHolder> self = shared_from_this();
    return Async::ActionAdaptor::Make([self](Async::ActionHandler& handler) {
      Subscription* subscription;
      {
        std::lock_guard<std::mutex> lock(self->lock_);
        subscription = self->subscription_.get();
      }
      return subscription->Read(*self, handler);
    });
  }

 private:
  // Puts the subscription of a successful subscribe into the holder.
  class SetSubscriptionHandler final : public Async::ActionHandler {
   public:
    SetSubscriptionHandler(std::shared_ptr<SubscriptionHolder> holder, Async::ActionHandler& target)
        : holder_(std::move(holder)), target_(target) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<SetSubscriptionHandler> last = std::move(self);
      if (!result && slot) holder_->SetSubscription(std::move(slot));
      target_.OnCompletion(std::move(result));
    }
    std::unique_ptr<Subscription> slot;
    std::shared_ptr<SetSubscriptionHandler> self;

   private:
    const std::shared_ptr<SubscriptionHolder> holder_;
    Async::ActionHandler& target_;
  };

  std::shared_ptr<ExtensionBranchHolder> Target() {
    std::lock_guard<std::mutex> lock(lock_);
    return forwarding_ ? branch_.lock() : nullptr;
  }

  const std::weak_ptr<ExtensionBranchHolder> branch_;
  std::mutex lock_;
  bool forwarding_ = true;
  std::unique_ptr<Subscription> subscription_;
};

ExtensionBranchHolder::ExtensionBranchHolder(Por::Construction::UnitFactory& factory, PostOffice& office,
                                             UnitPtr options, ExtensionPoint point, UnitPtr pattern)
    : factory_(factory),
      office_(office),
      options_(std::move(options)),
      point_(std::move(point)),
      pattern_(std::move(pattern)) {}

ExtensionBranchHolder::~ExtensionBranchHolder() = default;

ViewSpec ExtensionBranchHolder::GetChildSpec() {
  std::lock_guard<std::mutex> lock(lock_);
  return ViewSpec(pattern_, options_);
}

bool ExtensionBranchHolder::IsChanged() {
  std::lock_guard<std::mutex> lock(lock_);
  return changed_;
}

std::shared_ptr<Async::Job> ExtensionBranchHolder::Execute(Async::ActionHandler& handler) {
  auto holder = std::make_shared<SubscriptionHolder>(weak_from_this());
  ViewSpec view;
  {
    std::lock_guard<std::mutex> lock(lock_);
    holder_ = holder;
    view = ViewSpec(pattern_, options_);
  }
  return holder->Subscribe(office_, view, handler);
}

void ExtensionBranchHolder::AttachToHive(const std::shared_ptr<HiveGuard>& hive) {
  std::unique_lock<std::mutex> lock(lock_);
  if (remover_ || !pattern_) return;
  std::shared_ptr<SubscriptionHolder> holder = holder_;
  if (holder) {
    if (!holder->HasSubscription()) return;  // a failed subscribe is retried only for a new pattern
    lock.unlock();
    const Async::ActionHive::RecordKey key = hive->AddCyclicAction(holder->CreateReadAction());
    std::function<void()> remover = [hive, key] { hive->RemoveAction(key); };
    lock.lock();
    if (holder_ == holder && !remover_) {
      remover_ = std::move(remover);
      return;
    }
    lock.unlock();  // the pattern changed meanwhile: this read is stale
    remover();
    return;
  }
  holder = std::make_shared<SubscriptionHolder>(weak_from_this());
  holder_ = holder;
  std::unique_ptr<Async::Action> subscribe = holder->CreateSubscribeAction(office_, ViewSpec(pattern_, options_));
  lock.unlock();
  hive->AddAction(std::move(subscribe));
}

void ExtensionBranchHolder::SetPattern(UnitPtr pattern) {
  std::function<void()> remover;
  std::shared_ptr<SubscriptionHolder> holder;
  UnitPtr old;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (Por::Util::UnitPointersEqual(pattern_, pattern)) return;
    remover = std::move(remover_);
    remover_ = nullptr;
    holder = std::move(holder_);
    old = std::move(pattern_);
  }
  if (remover) remover();
  if (holder) holder->Disable();
  std::lock_guard<std::mutex> lock(lock_);
  pattern_ = std::move(pattern);
  Reset();
}

void ChildBranchCounterHolder::OnReport(const Por::View::Unit& object) {
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = true;
  if (counting_mode_) {
    count_ = ReportOptions::GetCounterValue(object);
  } else {
    ++count_;
  }
}

void ChildBranchCounterHolder::OnCreated(const Por::View::Unit&) {
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = true;
  ++count_;
}

void ChildBranchCounterHolder::OnUpdated(const Por::View::Unit&, const Por::View::Unit&) {}

void ChildBranchCounterHolder::OnDeleted(const Por::View::Unit&) {
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = true;
  --count_;
}

UnitPtr ChildBranchCounterHolder::GetResult() {
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = false;
  return UnitPtr(factory_.CreateQWord(count_));
}

void ChildBranchCounterHolder::Reset() {
  changed_ = count_ != 0;
  count_ = 0;
}

ChildBranchResolverHolder::ChildBranchResolverHolder(bool strict, Por::Construction::UnitFactory& factory,
                                                     PostOffice& office, UnitPtr options, ExtensionPoint point,
                                                     UnitPtr pattern)
    : ExtensionBranchHolder(factory, office, std::move(options), std::move(point), std::move(pattern)),
      strict_(strict) {
  resolved_ = InitialValue();
}

UnitPtr ChildBranchResolverHolder::InitialValue() { return strict_ ? nullptr : UnitPtr(factory_.CreateNil()); }

void ChildBranchResolverHolder::Resolve(const Por::View::Unit& object) {
  UnitPtr copy(Por::Util::CopyUnit(object, factory_));
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = true;
  resolved_ = std::move(copy);
}

void ChildBranchResolverHolder::OnReport(const Por::View::Unit& object) { Resolve(object); }

void ChildBranchResolverHolder::OnCreated(const Por::View::Unit& object) { Resolve(object); }

void ChildBranchResolverHolder::OnUpdated(const Por::View::Unit&, const Por::View::Unit& diff) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only a holder that is being disabled can update an object it never had.
  if (!resolved_) return;
  resolved_ = UnitPtr(Por::Util::ApplyDiff(*resolved_, diff, factory_));
  changed_ = true;
}

void ChildBranchResolverHolder::OnDeleted(const Por::View::Unit&) {
  UnitPtr initial = InitialValue();
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = true;
  resolved_ = std::move(initial);
}

UnitPtr ChildBranchResolverHolder::GetResult() {
  std::lock_guard<std::mutex> lock(lock_);
  changed_ = false;
  return resolved_;
}

void ChildBranchResolverHolder::Reset() {
  UnitPtr initial = InitialValue();
  if (strict_) {
    changed_ = resolved_ != nullptr;
  } else {
    changed_ = !resolved_ || !Por::Util::UnitsEqual(*resolved_, *initial);
  }
  resolved_ = std::move(initial);
}

}  // namespace Dml
