#include "qarn/qvd/item_subscription.h"

#include "common/trace.h"
#include "dml/object_key.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/unit_value.h"
#include "qarn/qlm/unit_forms.h"
#include "qarn/qvd/object_cache.h"
#include "qarn/qvd/one_call_job.h"

namespace Qarn {
namespace Qvd {
namespace {

constexpr int32_t kSkipTraceLevel = 3;

// Runs `f`; a Common::Error it throws is traced and the change or object dropped.
template <class F>
void TraceAndSkip(F f) {
  try {
    f();
  } catch (const Common::Error& error) {
    Common::TraceError(kSkipTraceLevel, error);
  }
}

class ReadUpdatesJob final : public OneCallJob, public Dml::SubscriptionReader {
 public:
  ReadUpdatesJob(Dml::Subscription& subscription, Por::Construction::UnitFactory& factory,
                 Qlm::ItemUpdateReader& reader, std::shared_ptr<ObjectCache> cache, Async::ActionHandler& handler)
      : OneCallJob(handler), subscription_(subscription), factory_(factory), reader_(reader), cache_(std::move(cache)) {}

  void OnCreated(const Por::View::Unit& object) override {
    TraceAndSkip([&] {
      UnitPtr copy = Por::Util::CopyUnitShared(object, factory_);
      cache_->Remember(copy);
      reader_.OnItemCreated(Qlm::ItemFromUnit(*copy, factory_));
    });
  }

  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& patch) override {
    TraceAndSkip([&] {
      const UnitPtr patched = cache_->Patch(Dml::GetIdByKey(key), patch, factory_);
      if (patched) reader_.OnItemUpdated(Qlm::ItemFromUnit(*patched, factory_));
    });
  }

  void OnDeleted(const Por::View::Unit& key) override {
    TraceAndSkip([&] {
      const UnitPtr last = cache_->Take(Dml::GetIdByKey(key));
      if (!last) return;
      Qlm::ItemReference reference;
      reference.key = Qlm::KeyFromUnit(Por::Util::GetProperty(*last, "ID").GetUnit());
      reference.name = Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(*last, "PathElement").GetUnit());
      reader_.OnItemDeleted(reference);
    });
  }

 private:
  std::shared_ptr<Async::Job> Call(Async::ActionHandler& handler) override { return subscription_.Read(*this, handler); }

  Dml::Subscription& subscription_;
  Por::Construction::UnitFactory& factory_;
  Qlm::ItemUpdateReader& reader_;
  const std::shared_ptr<ObjectCache> cache_;
};

class ItemSubscription final : public Qlm::ItemUpdateSubscription {
 public:
  ItemSubscription(std::unique_ptr<Dml::Subscription> subscription, Por::Construction::UnitFactory& factory,
                   std::shared_ptr<ObjectCache> cache)
      : subscription_(std::move(subscription)), factory_(factory), cache_(std::move(cache)) {}

  std::shared_ptr<Async::Job> Read(Qlm::ItemUpdateReader& reader, Async::ActionHandler& handler) override {
    return std::make_shared<ReadUpdatesJob>(*subscription_, factory_, reader, cache_, handler)->Start();
  }

 private:
  const std::unique_ptr<Dml::Subscription> subscription_;
  Por::Construction::UnitFactory& factory_;
  // Shared with the read jobs, which may finish their last callback while the subscription goes.
  const std::shared_ptr<ObjectCache> cache_;
};

class SubscribeJob final : public OneCallJob, public Dml::ReportReader {
 public:
  SubscribeJob(Dml::PostOffice& office, Por::Construction::UnitFactory& factory, Dml::ViewSpec request,
               Qlm::ItemConsumer& consumer, std::unique_ptr<Qlm::ItemUpdateSubscription>& slot,
               Async::ActionHandler& handler)
      : OneCallJob(handler),
        office_(office),
        factory_(factory),
        request_(std::move(request)),
        consumer_(consumer),
        slot_(slot),
        cache_(std::make_shared<ObjectCache>()) {}

  void OnReport(const Por::View::Unit& object) override {
    TraceAndSkip([&] {
      UnitPtr copy = Por::Util::CopyUnitShared(object, factory_);
      cache_->Remember(copy);  // kept even when the object is no item
      consumer_.OnItem(Qlm::ItemFromUnit(*copy, factory_));
    });
  }

 private:
  std::shared_ptr<Async::Job> Call(Async::ActionHandler& handler) override {
    return office_.Subscribe(request_, *this, dml_subscription_, handler);
  }

  void OnCallCompleted(const Common::Error& result) override {
    if (result || !dml_subscription_) return;
    slot_ = std::make_unique<ItemSubscription>(std::move(dml_subscription_), factory_, std::move(cache_));
  }

  Dml::PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
  const Dml::ViewSpec request_;
  Qlm::ItemConsumer& consumer_;
  std::unique_ptr<Qlm::ItemUpdateSubscription>& slot_;
  std::shared_ptr<ObjectCache> cache_;
  std::unique_ptr<Dml::Subscription> dml_subscription_;
};

}  // namespace

std::shared_ptr<Async::Job> StartItemSubscription(Dml::PostOffice& office, Por::Construction::UnitFactory& factory,
                                                  Dml::ViewSpec request, Qlm::ItemConsumer& consumer,
                                                  std::unique_ptr<Qlm::ItemUpdateSubscription>& slot,
                                                  Async::ActionHandler& handler) {
  return std::make_shared<SubscribeJob>(office, factory, std::move(request), consumer, slot, handler)->Start();
}

}  // namespace Qvd
}  // namespace Qarn
