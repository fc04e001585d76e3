#include "dml/server/data_gateway.h"

#include <atomic>

#include "async/gateway.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/client/options/key_attentive_mask.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/server/content_readers.h"
#include "dml/server/gateway_hold.h"
#include "dml/server/message_dispatcher.h"
#include "por/in_memory_unit_factory.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/data_gateway.cpp");

class TriggerActivator : public PreCommitAction {
 public:
  explicit TriggerActivator(TriggerProcessor& processor) : processor_(processor) {}
  std::shared_ptr<Async::Job> PreCommit(Async::SyncObjectReader<Message>& changes, ObjectStoreTransaction& transaction,
                                        Async::ActionHandler& handler) override {
    return processor_.ProcessModifications(changes, transaction, handler);
  }

 private:
  TriggerProcessor& processor_;
};

// Posts the committed changes to the dispatcher, on the committing thread, as one post; never fails.
class UpdatesPublisher : public PostCommitAction {
 public:
  explicit UpdatesPublisher(MessageDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  std::shared_ptr<Async::Job> PostCommit(Async::SyncObjectReader<Message>& changes,
                                         Async::ActionHandler& handler) override {
    dispatcher_.PostAll(changes);
    return Async::CompleteWithSuccess(handler);
  }

 private:
  MessageDispatcher& dispatcher_;
};

// Sets a view up: Lock, Collect (static reader), Present (dynamic reader), each after the previous
// one succeeded. Keeps itself alive until its handler has been called; what it still owns then (the
// view holding the gateway, readers not handed over) goes with it.
class SettingViewJob : public Async::BaseJob,
                       public Async::ActionHandler,
                       public std::enable_shared_from_this<SettingViewJob> {
 public:
  SettingViewJob(Async::Gateway& gateway, std::unique_ptr<DataView> view, const ViewSpec& spec, DataSource& source,
                 ConsumerRegistry& dispatcher, const PatternFactory& patterns, Por::Construction::UnitFactory& factory)
      : gateway_(gateway), request_(spec, *Por::Construction::InMemoryUnitFactory::Instance()) {
    static_ = MakeStaticContentReader(source, request_);
    std::shared_ptr<Por::Mask> mask;
    if (std::shared_ptr<const Por::View::Unit> entry = ReportOptions::GetMask(spec, factory))
      mask = std::make_shared<KeyAttentiveMask>(std::move(entry), factory);
    dynamic_ = MakeDynamicContentReader(dispatcher, patterns.Create(spec.pattern), std::move(mask));
    view_ = std::move(view);
  }

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<SettingViewJob> self = shared_from_this();
    self_ = self;
    Next();
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(1),
                                    Common::MessageCatalogue::Wide(Common::Msg::DmlDataViewInitializationJob));
  }
  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    if (result || step_ == 3) return Finish(std::move(result));
    Next();
  }

 private:
  void Next() {
    switch (++step_) {
      case 1:
        action_ = std::make_unique<Async::ActionAdaptor>(
            [this](Async::ActionHandler& h) { return view_->Lock(gateway_, h); });
        break;
      case 2:
        action_ = std::make_unique<Async::ActionAdaptor>([this](Async::ActionHandler& h) {
          static_->Start();
          return view_->Collect(std::move(static_), h);
        });
        break;
      default:
        action_ = std::make_unique<Async::ActionAdaptor>([this](Async::ActionHandler& h) {
          dynamic_->Start();
          return view_->Present(std::move(dynamic_), h);
        });
        break;
    }
    control_.Start(*action_, *this, nullptr);
  }

  void Finish(Common::Error result) {
    done_.store(true, std::memory_order_release);
    std::shared_ptr<SettingViewJob> last = std::move(self_);
    handler_->OnCompletion(std::move(result));
  }

  Async::Gateway& gateway_;
  // Declared first: the static reader borrows the request, and the view may hold that reader.
  const ReportSpecification request_;
  std::unique_ptr<ContentReader> static_;
  std::unique_ptr<ContentReader> dynamic_;
  std::unique_ptr<DataView> view_;
  int step_ = 0;
  Async::ActionHandler* handler_ = nullptr;
  std::unique_ptr<Async::Action> action_;
  Async::JobControl control_;
  std::atomic<bool> done_{false};
  std::shared_ptr<SettingViewJob> self_;
};

class DatasetManager : public DataGateway {
 public:
  DatasetManager(const PatternFactory& patterns, Por::Construction::UnitFactory& factory, StorageProvider& provider,
                 TriggerProcessor& triggers)
      : activator_(triggers),
        publisher_(dispatcher_),
        commit_handler_(activator_, publisher_),
        storage_(provider.CreateStorage(commit_handler_)),
        patterns_(patterns),
        factory_(factory) {}

  std::shared_ptr<Async::Job> SetView(std::unique_ptr<DataView> view, const ViewSpec& spec,
                                      Async::ActionHandler& handler) override {
    std::shared_ptr<SettingViewJob> job;
    try {
      job = std::make_shared<SettingViewJob>(gateway_, std::move(view), spec, *storage_, dispatcher_, patterns_,
                                             factory_);
    } catch (...) {
      return Async::CompleteWithResult(CaughtError(), handler);
    }
    return job->Start(handler);
  }

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override {
    return Write([this, object](Async::ActionHandler& h) { return storage_->Register(object, h); }, handler);
  }
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override {
    return Write([this, pattern, patch](Async::ActionHandler& h) { return storage_->Update(pattern, patch, h); },
                 handler);
  }
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override {
    return Write([this, pattern](Async::ActionHandler& h) { return storage_->Unregister(pattern, h); }, handler);
  }

  void Shutdown() override { dispatcher_.Stop(); }

 private:
  template <class Body>
  std::shared_ptr<Async::Job> Write(Body body, Async::ActionHandler& handler) {
    return RunHoldingGateway(gateway_, Common::Msg::AsyncGatewayJob, std::move(body), handler);
  }

  Async::Gateway gateway_;
  MessageDispatcher dispatcher_;
  TriggerActivator activator_;
  UpdatesPublisher publisher_;
  CompositeCommitHandler commit_handler_;
  std::unique_ptr<Storage> storage_;
  const PatternFactory& patterns_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace

std::unique_ptr<DataGateway> MakeDataGateway(const PatternFactory& patterns, Por::Construction::UnitFactory& factory,
                                             StorageProvider& provider, TriggerProcessor& triggers) {
  return std::make_unique<DatasetManager>(patterns, factory, provider, triggers);
}

}  // namespace Dml
