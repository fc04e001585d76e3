#include "qarn/qvd/translating_item_provider.h"

#include <functional>

#include "common/trace.h"
#include "dml/client/options/report_options.h"
#include "por/util/properties.h"
#include "por/value_type_index.h"
#include "qarn/qlm/query_patterns.h"
#include "qarn/qlm/unit_forms.h"
#include "qarn/qvd/item_subscription.h"
#include "qarn/qvd/one_call_job.h"

namespace Qarn {
namespace Qvd {
namespace {

namespace Patterns = Qlm::Query::Patterns;

constexpr int32_t kSkipTraceLevel = 3;

// A copy of the unit (a new composite when there is none) with `name` set by `set`.
template <class Set>
std::shared_ptr<const Por::View::Unit> CopyAndSet(const std::shared_ptr<const Por::View::Unit>& unit,
                                                   Por::Construction::UnitFactory& factory, Set set) {
  std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyCompositeOrNew(unit.get(), factory);
  set(*copy);
  return std::shared_ptr<const Por::View::Unit>(std::move(copy));
}

// Reports the request's objects, each through `take`, which answers whether to stop. Objects it
// throws on are traced and skipped; after a stop the rest of the report is dropped (the job still
// ends with the report).
class ReportObjectsJob final : public OneCallJob, public Dml::ReportReader {
 public:
  using Take = std::function<bool(const Por::View::Unit& object)>;

  ReportObjectsJob(Dml::PostOffice& office, Dml::ViewSpec request, Take take, Async::ActionHandler& handler)
      : OneCallJob(handler), office_(office), request_(std::move(request)), take_(std::move(take)) {}

  void OnReport(const Por::View::Unit& object) override {
    if (stopped_) return;
    try {
      stopped_ = take_(object);
    } catch (const Common::Error& error) {
      Common::TraceError(kSkipTraceLevel, error);
    }
  }

 private:
  std::shared_ptr<Async::Job> Call(Async::ActionHandler& handler) override {
    return office_.Report(request_, *this, handler);
  }

  Dml::PostOffice& office_;
  const Dml::ViewSpec request_;
  const Take take_;
  bool stopped_ = false;  // reports arrive one at a time
};

}  // namespace

Dml::ViewSpec ApplySettings(const ProviderSettings& settings, const Dml::ViewSpec& request,
                            Por::Construction::UnitFactory& factory) {
  Dml::ViewSpec sent = request;
  if (settings.browsing_session) {
    sent.options = CopyAndSet(request.options, factory, [&](Por::Construction::Unit& options) {
      Patterns::AddBrowsingSession(options, *settings.browsing_session, factory);
    });
  }
  if (settings.source_machine) {
    sent.pattern = CopyAndSet(request.pattern, factory, [&](Por::Construction::Unit& pattern) {
      Por::Util::AddProperty(pattern, "__source_machine", factory.CreateGuid(*settings.source_machine), factory);
    });
  }
  return sent;
}

// Every request states its limit: the caller's "LimitOptions", else 0xFFFFFFFF, so that no
// service's default limit cuts a listing that is then reported as whole. Options that are no
// composite cannot hold one: they go as they are, for the post office to refuse.
Dml::ViewSpec TranslatingItemProvider::MakeRequest(Dml::ViewSpec view, const Options& options) const {
  view.options = options;
  if (options == nullptr || Por::Util::GetValueTypeIndex(*options) == Por::Type::kComposite) {
    view = Dml::ReportOptions::WithLimitStated(view, factory_);
  }
  return ApplySettings(settings_, view, factory_);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::ReportItems(Dml::ViewSpec request, Qlm::ItemConsumer& consumer,
                                                                 Async::ActionHandler& handler) {
  Por::Construction::UnitFactory& factory = factory_;
  auto take = [&consumer, &factory](const Por::View::Unit& object) {
    return consumer.OnItem(Qlm::ItemFromUnit(object, factory));
  };
  return std::make_shared<ReportObjectsJob>(office_, std::move(request), take, handler)->Start();
}

std::shared_ptr<Async::Job> TranslatingItemProvider::ReportProvidedTypes(Qlm::ItemTypeProcessor& processor,
                                                                         Async::ActionHandler& handler) {
  Dml::ViewSpec request = MakeRequest(Patterns::ItemTypesView(factory_), nullptr);
  Por::Construction::UnitFactory& factory = factory_;
  auto take = [&processor, &factory](const Por::View::Unit& object) {
    processor.OnItemType(Qlm::ItemTypeFromUnit(object, factory));
    return false;  // the processor cannot stop the report
  };
  return std::make_shared<ReportObjectsJob>(office_, std::move(request), take, handler)->Start();
}

std::shared_ptr<Async::Job> TranslatingItemProvider::ResolveItem(const Qlm::ItemKey& key, const Options& options,
                                                                 Qlm::ItemConsumer& consumer,
                                                                 Async::ActionHandler& handler) {
  return ReportItems(MakeRequest(Patterns::ItemByKeyView(key, factory_), options), consumer, handler);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::FindChild(const Qlm::ItemKey& parent,
                                                               const Common::WString& name, const Options& options,
                                                               Qlm::ItemConsumer& consumer,
                                                               Async::ActionHandler& handler) {
  return ReportItems(MakeRequest(Patterns::ItemByParentAndNameView(parent, name, factory_), options), consumer,
                     handler);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::ReportChildren(const Qlm::ItemKey& parent, const Options& options,
                                                                    Qlm::ItemConsumer& consumer,
                                                                    Async::ActionHandler& handler) {
  return ReportItems(MakeRequest(Patterns::ItemsByParentView(parent, factory_), options), consumer, handler);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::ReportMatchingChildren(const Qlm::ItemKey& parent,
                                                                            const Qlm::ChildNames& names,
                                                                            const Options& options,
                                                                            Qlm::ItemConsumer& consumer,
                                                                            Async::ActionHandler& handler) {
  Dml::ViewSpec view(std::shared_ptr<const Por::View::Unit>(Patterns::MatchingChildrenPattern(parent, names, factory_)),
                     nullptr);
  return ReportItems(MakeRequest(std::move(view), options), consumer, handler);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::ReportNamedItems(const Qlm::ChildNames& names, uint32_t limit,
                                                                      const Options& options,
                                                                      Qlm::ItemConsumer& consumer,
                                                                      Async::ActionHandler& handler) {
  Dml::ViewSpec view(std::shared_ptr<const Por::View::Unit>(Patterns::NamedItemsPattern(names, factory_)), nullptr);
  Dml::ViewSpec request = MakeRequest(std::move(view), options);
  if (options == nullptr || Por::Util::GetValueTypeIndex(*options) == Por::Type::kComposite) {
    request = Dml::ReportOptions::WithLimit(request, limit, factory_);
  }
  return ReportItems(std::move(request), consumer, handler);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::SubscribeOnItem(
    const Qlm::ItemKey& key, const Options& options, Qlm::ItemConsumer& consumer,
    std::unique_ptr<Qlm::ItemUpdateSubscription>& subscription, Async::ActionHandler& handler) {
  return StartItemSubscription(office_, factory_, MakeRequest(Patterns::ItemByKeyView(key, factory_), options),
                               consumer, subscription, handler);
}

std::shared_ptr<Async::Job> TranslatingItemProvider::SubscribeOnChildren(
    const Qlm::ItemKey& parent, const Options& options, Qlm::ItemConsumer& consumer,
    std::unique_ptr<Qlm::ItemUpdateSubscription>& subscription, Async::ActionHandler& handler) {
  return StartItemSubscription(office_, factory_, MakeRequest(Patterns::ItemsByParentView(parent, factory_), options),
                               consumer, subscription, handler);
}

}  // namespace Qvd
}  // namespace Qarn
