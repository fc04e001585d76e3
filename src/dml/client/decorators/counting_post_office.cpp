#include "dml/client/decorators/counting_post_office.h"

#include <atomic>
#include <utility>

#include "async/errors.h"
#include "dml/client/actions/delivery.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/call_through.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"

namespace Dml {
namespace Server {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/counting_post_office.cpp");

using UnitHolder = std::unique_ptr<Por::Construction::Unit>;

// The caller's subscription with the counter object kept current. Counts wrap at 32 bits; only
// whether the count changed matters.
class CountingSubscription : public Subscription {
 public:
  CountingSubscription(std::unique_ptr<Subscription> inner, UnitHolder counter_template, const Por::View::Unit& key,
                       Por::Construction::UnitFactory& factory, uint32_t count, UnitHolder counter_object, bool full)
      : inner_(std::move(inner)),
        template_(std::move(counter_template)),
        key_(key),
        factory_(factory),
        reported_(count),
        counter_object_(std::move(counter_object)),
        count_(count),
        full_(full) {}

  // One read at a time: a second one completes at once with 0xF90001.
  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override {
    if (reading_.exchange(true, std::memory_order_acquire)) {
      return Async::CompleteWithResult(Async::MakeNoResultError(VELRUN_TAG(1)), handler);
    }
    try {
      return CallThrough<CountingSubscriptionReader>(
          [this](CountingSubscriptionReader& counter) { return inner_->Read(counter, counter); }, *this, reader,
          handler);
    } catch (...) {
      reading_.store(false, std::memory_order_release);
      throw;
    }
  }

 private:
  // Counts what one inner read delivers; nothing reaches the caller's reader before the read ends.
  class CountingSubscriptionReader : public SubscriptionReader, public Async::ActionHandler {
   public:
    CountingSubscriptionReader(CountingSubscription& subscription, SubscriptionReader& reader,
                               Async::ActionHandler& handler)
        : subscription_(subscription), reader_(reader), handler_(handler) {}

    void OnCreated(const Por::View::Unit&) override { ++subscription_.count_; }
    void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override {}
    void OnDeleted(const Por::View::Unit&) override { --subscription_.count_; }

    void OnCompletion(Common::Error result) override {
      subscription_.ReportChange(reader_);
      subscription_.reading_.store(false, std::memory_order_release);
      handler_.OnCompletion(std::move(result));
    }

   private:
    CountingSubscription& subscription_;
    SubscriptionReader& reader_;
    Async::ActionHandler& handler_;
  };

  // Hands the reader one update of the counter object when the count has changed. A reader that
  // throws is traced like any failed callback; the change counts as reported.
  void ReportChange(SubscriptionReader& reader) {
    if (count_ == reported_) return;
    UnitHolder previous;
    UnitHolder diff;
    try {
      UnitHolder next = ReportOptions::MakeCounterObject(count_, *template_, factory_);
      if (!full_) diff = Por::Util::CreatePackedDiff(*counter_object_, *next, factory_);
      previous = std::exchange(counter_object_, std::move(next));
      reported_ = count_;
    } catch (...) {
      TraceCallbackError(CaughtError());
      return;
    }
    try {
      if (full_) {
        reader.OnUpdated(*previous, *counter_object_);
      } else {
        reader.OnUpdated(key_, *diff);
      }
    } catch (...) {
      TraceCallbackError(CaughtError());
    }
  }

  const std::unique_ptr<Subscription> inner_;
  const UnitHolder template_;
  const Por::View::Unit& key_;  // inside the template
  Por::Construction::UnitFactory& factory_;
  uint32_t reported_;
  UnitHolder counter_object_;  // as last reported
  uint32_t count_;
  const bool full_;
  std::atomic<bool> reading_{false};
};

// Takes the count from the initial report and, once the inner Subscribe has succeeded, puts the
// counting subscription in place of the inner one.
class CountingReportReader : public ReportReader, public Async::ActionHandler {
 public:
  CountingReportReader(ReportReader& reader, UnitHolder counter_template, const Por::View::Unit& key,
                       std::unique_ptr<Subscription>& slot, Por::Construction::UnitFactory& factory,
                       Async::ActionHandler& handler, bool full)
      : reader_(reader),
        template_(std::move(counter_template)),
        key_(key),
        slot_(slot),
        factory_(factory),
        handler_(handler),
        full_(full) {}

  // With several counter objects the last one counts.
  void OnReport(const Por::View::Unit& object) override {
    count_ = ReportOptions::GetCounterValue(object);
    counted_ = true;
    reader_.OnReport(object);
  }

  void OnCompletion(Common::Error result) override {
    if (!counted_) {
      result = MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlCounterNotObtained);
    } else if (!result) {
      result = MakeSubscription();
    }
    handler_.OnCompletion(std::move(result));
  }

 private:
  Common::Error MakeSubscription() {
    try {
      UnitHolder counter_object = ReportOptions::MakeCounterObject(count_, *template_, factory_);
      auto subscription = std::make_unique<CountingSubscription>(std::move(slot_), std::move(template_), key_, factory_,
                                                                 count_, std::move(counter_object), full_);
      slot_ = std::move(subscription);
      return Common::Error();
    } catch (...) {
      return CaughtError();
    }
  }

  ReportReader& reader_;
  UnitHolder template_;
  const Por::View::Unit& key_;  // inside the template
  std::unique_ptr<Subscription>& slot_;
  Por::Construction::UnitFactory& factory_;
  Async::ActionHandler& handler_;
  const bool full_;
  uint32_t count_ = 0;
  bool counted_ = false;  // apart from the count, which may be any 32-bit value
};

}  // namespace

std::shared_ptr<Async::Job> CountingPostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                          std::unique_ptr<Subscription>& out,
                                                          Async::ActionHandler& handler) {
  const Por::View::Unit* options = view.options.get();
  if (options == nullptr || !ReportOptions::HasCounter(options)) return Inner().Subscribe(view, initial, out, handler);

  UnitHolder counter_template = Por::Util::CopyUnit(ReportOptions::GetCounterObjectTemplate(options), factory_);
  const Por::View::Unit* key = ExtractKey(*counter_template);
  if (key == nullptr) {
    return Async::CompleteWithResult(
        MakeError(VELRUN_TAG(3), ErrorCode::kNoObjectKey, Common::Msg::DmlNoObjectKey), handler);
  }
  const bool full = ReportOptions::IsFullObjectNotifications(options);
  return CallThrough<CountingReportReader>(
      [&](CountingReportReader& counter) { return Inner().Subscribe(view, counter, out, counter); }, initial,
      std::move(counter_template), *key, out, factory_, handler, full);
}

}  // namespace Server
}  // namespace Dml
