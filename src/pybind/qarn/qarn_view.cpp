#include "pybind/qarn/qarn_view.h"

#include <map>
#include <utility>

#include "async/errors.h"
#include "async/execution_service.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "async/service.h"
#include "common/message_catalogue.h"
#include "pybind/qarn/qarn_messages.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/message_queue.h"
#include "pybind/services/posting_job.h"
#include "pybind/services/queue_action.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "qarn/human/describe.h"
#include "qarn/human/resolution.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/provider_hierarchy.h"
#include "qarn/qvd/translating_item_provider.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/qarn_view.cpp");

namespace bp = boost::python;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::Options;
using ProviderPtr = std::shared_ptr<Qarn::Qlm::ItemProvider>;

void RunAndWait(Common::LineTag tag, Async::Action& action, const Common::Guid& connection_id) {
  Common::Error result;
  {
    RuntimeHolder runtime(tag);
    result = runtime.GetExecutionSystem().ExecuteAndWait(action, connection_id);
  }
  if (result.GetCode() != 0) throw result;
}

// Keeps the first item and stops the report.
class RootItem final : public Qarn::Qlm::ItemConsumer {
 public:
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item> item) override {
    if (item_ == nullptr) item_ = std::move(item);
    return true;
  }
  std::shared_ptr<const Qarn::Qlm::Item> item_;
};

// ---- Queue requests ----

struct QarnQueueLaunch {
  uint64_t action_id = 0;
  Common::Guid connection_id;
  uint64_t messenger_id = 0;
  ItemKey key;  // under the view's projection
  Options options;
  int32_t report_mode = kQarnReportAsReport;
  bool children = false;  // subscriptions: the children of the key, or the item itself
  std::shared_ptr<MessengerRegistry> registry;
  ProviderPtr provider;
  // Subscriptions: set once the subscription is open (or the action has ended without it).
  std::shared_ptr<SubscribeSignal> subscribed;
};

// Every child as an item report, then the report completion.
class ReportChildrenJob final : public Async::JobComposition<ReportChildrenJob> {
 public:
  explicit ReportChildrenJob(const QarnQueueLaunch& launch)
      : launch_(launch),
        sink_(kQarnReportAsReport, launch.action_id, launch.connection_id, launch.messenger_id, launch.registry),
        report_([this](Async::ActionHandler& handler) {
          return launch_.provider->ReportChildren(launch_.key, launch_.options, sink_, handler);
        }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler);
    StartAction(report_, &ReportChildrenJob::OnReported);
  }

 private:
  void OnReported() { sink_.DeliverReportCompletion(); }

  const QarnQueueLaunch launch_;
  QarnMessageSink sink_;
  Async::ActionAdaptor report_;
};

// The existing items as the report mode says, then every change until a read fails or the action
// is cancelled. Messages go through a poster of their own: the reads run on the source's
// notification threads, which must never wait for a script's full queue. The job ends once the
// poster has handed over what was read, so the completion message comes last.
class SubscribeJob final : public PostingJob<SubscribeJob> {
 public:
  explicit SubscribeJob(const QarnQueueLaunch& launch)
      : PostingJob(launch.registry, launch.messenger_id, launch.action_id, launch.subscribed),
        launch_(launch),
        sink_(launch.report_mode, launch.action_id, launch.connection_id, launch.messenger_id, launch.registry,
              GetPoster()),
        subscribe_([this](Async::ActionHandler& handler) {
          Qarn::Qlm::ItemProvider& provider = *launch_.provider;
          if (launch_.children)
            return provider.SubscribeOnChildren(launch_.key, launch_.options, sink_, subscription_, handler);
          return provider.SubscribeOnItem(launch_.key, launch_.options, sink_, subscription_, handler);
        }),
        read_([this](Async::ActionHandler& handler) { return subscription_->Read(sink_, handler); }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler, &SubscribeJob::OnEnded);
    StartAction(subscribe_, &SubscribeJob::OnSubscribed);
  }

 private:
  // The report completion follows the initial report only.
  Common::Error OnSubscribed() {
    if (launch_.report_mode == kQarnReportAsReport) sink_.DeliverReportCompletion();
    SignalSubscribed();
    return StartAction(read_, &SubscribeJob::OnRead);
  }
  Common::Error OnRead() { return ReadOn(read_, &SubscribeJob::OnRead, VELRUN_TAG(15)); }

  const QarnQueueLaunch launch_;
  QarnMessageSink sink_;
  std::unique_ptr<Qarn::Qlm::ItemUpdateSubscription> subscription_;
  Async::ActionAdaptor subscribe_;
  Async::ActionAdaptor read_;
};

// ---- The view ----

class QarnViewFacade final : public QarnView {
 public:
  QarnViewFacade(std::shared_ptr<const Qarn::Qlm::Item> root, std::optional<std::string> projection,
                 const Common::Guid& connection_id, const Common::Guid& session_id, ProviderPtr provider)
      : root_(std::move(root)),
        projection_(std::move(projection)),
        connection_id_(connection_id),
        session_id_(session_id),
        provider_(std::move(provider)) {}

  std::shared_ptr<const Qarn::Qlm::Item> GetRoot() const override { return root_; }
  Common::Guid GetSessionId() const override { return session_id_; }

  void ResolveItem(const ItemKey& key, const Options& options, Qarn::Qlm::ItemConsumer& consumer) override {
    const ItemKey effective = EffectiveKey(VELRUN_TAG(1), key);
    Async::ActionAdaptor action([&](Async::ActionHandler& handler) {
      return provider_->ResolveItem(effective, options, consumer, handler);
    });
    RunAndWait(VELRUN_TAG(2), action, connection_id_);
  }

  void SelectChildren(const ItemKey& key, const Options& options, Qarn::Qlm::ItemConsumer& consumer) override {
    const ItemKey effective = EffectiveKey(VELRUN_TAG(3), key);
    Async::ActionAdaptor action([&](Async::ActionHandler& handler) {
      return provider_->ReportChildren(effective, options, consumer, handler);
    });
    RunAndWait(VELRUN_TAG(4), action, connection_id_);
  }

  void ReportProvidedTypes(Qarn::Qlm::ItemTypeProcessor& processor) override {
    Async::ActionAdaptor action(
        [&](Async::ActionHandler& handler) { return provider_->ReportProvidedTypes(processor, handler); });
    RunAndWait(VELRUN_TAG(5), action, connection_id_);
  }

  void ResolveHumanPath(const Qarn::Human::Description& url, const Options& options,
                        Qarn::Qlm::ItemConsumer& consumer) override {
    Qarn::Qlm::ProviderHierarchy hierarchy(root_->GetKey(), *provider_);
    ReportProvidedTypes(hierarchy);
    Async::ActionAdaptor action([&](Async::ActionHandler& handler) {
      return Qarn::Human::ResolveItemByDescription(url, options, consumer, hierarchy, handler);
    });
    RunAndWait(VELRUN_TAG(6), action, connection_id_);
  }

  void ReportHumanPath(const ItemKey& key, const Options& options, Qarn::Human::DescriptionConsumer& consumer) override {
    Qarn::Qlm::ProviderHierarchy hierarchy(root_->GetKey(), *provider_);
    ReportProvidedTypes(hierarchy);
    Async::ActionAdaptor action([&](Async::ActionHandler& handler) {
      return Qarn::Human::DescribeItem(key, options, consumer, hierarchy, handler);
    });
    RunAndWait(VELRUN_TAG(7), action, connection_id_);
  }

  uint64_t ReportChildren(const QarnQueueRequest& request) override {
    return Launch(VELRUN_TAG(8), request, kReportChildren);
  }
  uint64_t SubscribeToItem(const QarnQueueRequest& request) override {
    return Launch(VELRUN_TAG(9), request, kSubscribeToItem);
  }
  uint64_t SubscribeToChildren(const QarnQueueRequest& request) override {
    return Launch(VELRUN_TAG(10), request, kSubscribeToChildren);
  }

 private:
  // The key as sent: a key without a projection gets the view's; one with another fails.
  ItemKey EffectiveKey(Common::LineTag tag, const ItemKey& key) const {
    if (!projection_) return key;
    std::string tagged;
    if (!Qarn::Qlm::GetProjection(key, tagged)) return Qarn::Qlm::WithProjection(key, *projection_);
    if (tagged != *projection_) {
      throw Common::Error::CreateWithText(
          tag, kErrorQarnProjection,
          FormatMessage(Common::Msg::PyQarnProjectionViolation,
                        {Common::WidenBytes(*projection_), Common::WidenBytes(tagged)}));
    }
    return key;
  }

  enum QueueKind { kReportChildren, kSubscribeToItem, kSubscribeToChildren };

  uint64_t Launch(Common::LineTag tag, const QarnQueueRequest& request, QueueKind kind) {
    const bool subscribe = kind != kReportChildren;
    QarnQueueLaunch launch;
    // The key before the action id: a projection violation files no user data.
    launch.key = EffectiveKey(tag, request.key);
    RuntimeHolder runtime(tag);
    ExecutionSystem& system = runtime.GetExecutionSystem();
    launch.action_id = system.NewJobId();
    launch.connection_id = connection_id_;
    launch.messenger_id = request.queue->GetMessengerId();
    launch.options = request.options;
    launch.report_mode = subscribe ? request.report_mode : kQarnReportAsReport;
    launch.children = kind != kSubscribeToItem;
    launch.registry = QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId);
    launch.provider = provider_;
    std::shared_ptr<SubscribeSignal> subscribed;
    if (subscribe) launch.subscribed = subscribed = std::make_shared<SubscribeSignal>();
    const uint64_t id = launch.action_id;
    const uint64_t messenger_id = launch.messenger_id;
    request.queue->SetActionUserData(id, request.user_data);
    std::shared_ptr<Async::Action> action;
    if (subscribe)
      action = std::make_shared<QueueAction<SubscribeJob, QarnQueueLaunch>>(std::move(launch));
    else
      action = std::make_shared<QueueAction<ReportChildrenJob, QarnQueueLaunch>>(std::move(launch));
    system.Launch(id, std::move(action), connection_id_, messenger_id);
    if (subscribed != nullptr) subscribed->Wait(system, id);
    return id;
  }

  const std::shared_ptr<const Qarn::Qlm::Item> root_;
  const std::optional<std::string> projection_;
  const Common::Guid connection_id_;
  const Common::Guid session_id_;
  const ProviderPtr provider_;
};

// ---- The provider ----

Common::Guid Xor(const Common::Guid& a, const Common::Guid& b) {
  uint8_t x[16], y[16];
  a.ToBytes(x);
  b.ToBytes(y);
  for (int i = 0; i < 16; ++i) x[i] ^= y[i];
  return Common::Guid::FromBytes(x);
}

class QarnProviderFacade final : public QarnProvider {
 public:
  QarnProviderFacade(const Common::Guid& connection_id, bool proxy_support, std::shared_ptr<Dml::PostOffice> post_office,
                     bool remote)
      : connection_id_(connection_id),
        proxy_support_(proxy_support),
        remote_(remote),
        post_office_(std::move(post_office)) {}

  std::shared_ptr<QarnView> OpenView(const QarnViewParameters& parameters) override {
    if (parameters.target_machine && !proxy_support_) {
      throw Common::Error::CreateWithText(
          VELRUN_TAG(11), kErrorNoQarnProxy,
          FormatMessage(Common::Msg::PyNoQarnProxy, {Common::GuidToWString(connection_id_)}));
    }
    Common::Guid session = parameters.session.value_or(connection_id_);
    if (parameters.target_machine) session = Xor(session, *parameters.target_machine);
    Qarn::Qvd::ProviderSettings settings;
    settings.browsing_session = session;
    settings.source_machine = parameters.target_machine;
    settings.whole_path_requests = remote_;
    Por::Construction::UnitFactory* factory;
    {
      RuntimeHolder runtime(VELRUN_TAG(12));
      factory = runtime.GetUnitFactory();
    }
    // The provider keeps the post office alive through its deleter.
    std::shared_ptr<Dml::PostOffice> office = post_office_;
    ProviderPtr provider(new Qarn::Qvd::TranslatingItemProvider(settings, *office, *factory),
                         [office](Qarn::Qlm::ItemProvider* p) { delete p; });

    ItemKey root_key = RootItemKey();
    if (parameters.projection) root_key = Qarn::Qlm::WithProjection(root_key, *parameters.projection);
    RootItem root;
    Async::ActionAdaptor action([&](Async::ActionHandler& handler) {
      return provider->ResolveItem(root_key, parameters.options, root, handler);
    });
    RunAndWait(VELRUN_TAG(13), action, connection_id_);
    if (root.item_ == nullptr) {
      throw Common::Error::CreateWithText(VELRUN_TAG(14), Qarn::Qlm::ErrorCode::kRootNotResolved,
                                          Common::CatalogueText(Common::Msg::QlmRootNotResolved));
    }
    return std::make_shared<QarnViewFacade>(std::move(root.item_), parameters.projection, connection_id_, session,
                                            std::move(provider));
  }

 private:
  const Common::Guid connection_id_;
  const bool proxy_support_;
  const bool remote_;
  const std::shared_ptr<Dml::PostOffice> post_office_;
};

}  // namespace

std::shared_ptr<QarnProvider> MakeQarnProviderFacade(const Common::Guid& connection_id, bool proxy_support,
                                                     std::shared_ptr<Dml::PostOffice> post_office, bool remote) {
  return std::make_shared<QarnProviderFacade>(connection_id, proxy_support, std::move(post_office), remote);
}

ItemKey RootItemKey() { return ItemKey(u".", "engine::virtual_root"); }

}  // namespace PyBind
