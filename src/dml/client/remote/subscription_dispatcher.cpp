#include "dml/client/remote/subscription_dispatcher.h"

#include <utility>

#include "common/message_catalogue.h"
#include "dml/channel_keys.h"
#include "dml/client/actions/delivery.h"
#include "dml/client/remote/async_request.h"
#include "dml/client/remote/remote_channel.h"
#include "dml/dml_error.h"
#include "dml/view_manager.h"
#include "por/item_processor.h"
#include "por/util/traits.h"
#include "por/util/view_decorators.h"
#include "por/visitors.h"

namespace Dml {
namespace Client {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/remote/subscription_dispatcher.cpp");
constexpr uint32_t kViewClosing = 0xFC000B;

using SharedUnit = ViewManagement::SharedUnit;

struct HeldKey {
  SharedUnit key;
};

// An update's Key as readers get it: without its "ChannelID" traits, keeping the unit it shows.
class KeyWithoutChannel final : private HeldKey, public Por::View::ExcludeTraitUnit {
 public:
  explicit KeyWithoutChannel(SharedUnit key) : HeldKey{std::move(key)}, ExcludeTraitUnit(*HeldKey::key, ChannelIdKey()) {}
};

// The value of a channel event's Key when it is an error; success otherwise.
Common::Error ErrorOf(const Por::View::Unit& key) {
  struct Reader final : Por::View::NullVisitor {
    void VisitError(const Por::View::ComplexValue<Common::Error>& value) override { error = value.Get(); }
    Common::Error error;
  } reader;
  key.Accept(reader);
  return reader.error;
}

}  // namespace

uint32_t InterestOf(const Por::View::Unit& key) {
  struct Reader final : Por::View::NullVisitor {
    void VisitDWord(const Por::View::ScalarValue<uint32_t>& value) override { interest = value.Get(); }
    uint32_t interest = 0;
  } reader;
  int count = 0;
  auto counter = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    if (++count == 1) trait.GetValue().Accept(reader);
    return count > 1;
  });
  key.GetTraits().ForEachNamed(ChannelIdKey(), counter);
  return count == 1 ? reader.interest : 0;
}

RemoteSubscriptionDispatcher::RemoteSubscriptionDispatcher(std::shared_ptr<Binding::AccessPoint> access_point)
    : access_point_(std::move(access_point)), link_(std::make_shared<ConsumerLink>(*this)) {}

RemoteSubscriptionDispatcher::~RemoteSubscriptionDispatcher() {
  std::shared_ptr<ProductionCycle> cycle;
  uint32_t subscriber = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    cycle.swap(cycle_);
    subscriber = subscriber_;
  }
  // On the thread that delivers the pulls the cycle can only end after this returns.
  if (cycle) cycle->Stop(!link_->OnDeliveringThread());
  link_->Cut();
  cycle.reset();
  OnError(MakeError(VELRUN_TAG(1), kViewClosing, Common::Msg::DmlViewClosing));
  if (subscriber != 0) SendWithoutWaiting(access_point_, ViewManagement::MakeUnsubscribeRequest(subscriber));
}

Common::Error RemoteSubscriptionDispatcher::EnsureSubscribed() {
  std::shared_ptr<ProductionCycle> cycle;
  {
    // Concurrent callers wait here for the first one's "Subscribe".
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (error_) return error_;
    if (subscriber_ != 0) return Common::Error();
    ViewManagement::Subscription subscription;
    const Common::Error failed =
        ViewManagement::ViewManager_Proxy(access_point_).Subscribe(ViewManagement::SubscriptionSpec(), subscription);
    if (failed) return failed;
    // No subscriber to pull for: the next subscribe asks again.
    if (subscription.id == 0) return MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlNoRemoteSubscriber);
    subscriber_ = subscription.id;
    cycle_ = MakeTransmissionCycle(access_point_, subscriber_, link_);
    cycle = cycle_;
  }
  // Started without the lock: the pulls' completions take it while their remote jobs hold their own.
  cycle->Start();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A cycle that failed at once has stored its failure.
  return error_;
}

uint32_t RemoteSubscriptionDispatcher::Subscriber() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return subscriber_;
}

std::unique_ptr<RemoteChannel> RemoteSubscriptionDispatcher::CreateChannel(uint32_t interest) {
  std::shared_ptr<InMemoryUpdateCache> cache;
  uint32_t subscriber = 0;
  Common::Error failed;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    subscriber = subscriber_;
    failed = error_;
    if (!failed) {
      cache = FindConsumer(interest);
      interests_[interest].cache.reset();
    }
  }
  // The pulls ended while the interest was being added: its reads fail as the others did.
  if (failed) {
    cache = std::make_shared<InMemoryUpdateCache>();
    cache->OnError(failed);
  }
  return std::make_unique<RemoteChannel>(access_point_, interest, subscriber, std::move(cache));
}

std::shared_ptr<InMemoryUpdateCache> RemoteSubscriptionDispatcher::FindConsumer(uint32_t interest) {
  Interest& record = interests_[interest];
  std::shared_ptr<InMemoryUpdateCache> live = record.consumer.lock();
  if (!live) {
    live = std::make_shared<InMemoryUpdateCache>();
    record.cache = live;
    record.consumer = live;
  }
  return live;
}

void RemoteSubscriptionDispatcher::DeliverBatch(uint32_t interest, ViewUpdates batch) {
  std::shared_ptr<InMemoryUpdateCache> consumer;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    consumer = FindConsumer(interest);
  }
  consumer->Consume(std::move(batch));
}

void RemoteSubscriptionDispatcher::DeliverError(uint32_t interest, const Common::Error& error) {
  std::shared_ptr<InMemoryUpdateCache> consumer;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    consumer = FindConsumer(interest);
  }
  consumer->OnError(error);
}

void RemoteSubscriptionDispatcher::EndInterest(uint32_t interest, const Common::Error& error) {
  std::shared_ptr<InMemoryUpdateCache> consumer;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const auto found = interests_.find(interest);
    if (found == interests_.end()) return;
    consumer = found->second.consumer.lock();
    interests_.erase(found);
  }
  if (consumer) consumer->OnError(error);
}

void RemoteSubscriptionDispatcher::Consume(ViewUpdates updates) {
  // A reader called from here may let the last holder of this dispatcher go.
  const std::shared_ptr<RemoteSubscriptionDispatcher> keep = weak_from_this().lock();
  if (updates.empty()) return;
  ViewUpdates batch;
  uint32_t current = updates.front().key ? InterestOf(*updates.front().key) : 0;
  for (ViewManagement::ViewUpdate& update : updates) {
    const uint32_t interest = update.key ? InterestOf(*update.key) : 0;
    if (interest != current) {
      // Even an empty batch completes a pending read of its interest.
      DeliverBatch(current, std::move(batch));
      batch.clear();
      current = interest;
    }
    if (!update.key) {
      TraceCallbackFailure(Common::MessageCatalogue::Narrow(Common::Msg::DmlEmptyUnitSkipped));
      continue;
    }
    const Por::View::Unit& key = *update.key;
    if (Por::Util::HasTrait(key, ChannelCreationKey())) continue;
    if (Por::Util::HasTrait(key, ChannelRemovalKey())) {
      batch.clear();
      EndInterest(interest, ErrorOf(key));
      continue;
    }
    if (Por::Util::HasTrait(key, ChannelErrorKey())) {
      batch.clear();
      DeliverError(interest, ErrorOf(key));
      continue;
    }
    update.key = std::make_shared<KeyWithoutChannel>(std::move(update.key));
    batch.push_back(std::move(update));
  }
  if (!batch.empty()) DeliverBatch(current, std::move(batch));
}

void RemoteSubscriptionDispatcher::OnError(const Common::Error& error) {
  std::map<uint32_t, Interest> records;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    error_ = error;
    records.swap(interests_);
  }
  for (auto& entry : records) {
    if (const std::shared_ptr<InMemoryUpdateCache> consumer = entry.second.consumer.lock()) consumer->OnError(error);
  }
}

}  // namespace Client
}  // namespace Dml
