#include "dml/client/extensions/extension_starter.h"

#include "async/job_composition.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace {

// Forwards the parents that every extension point accepts.
class ParentValidator final : public ReportReader {
 public:
  ParentValidator(ExtensionContext context, ReportReader& target) : context_(std::move(context)), target_(target) {}
  void OnReport(const Por::View::Unit& object) override {
    if (context_.AcceptsParent(object)) target_.OnReport(object);
  }

 private:
  const ExtensionContext context_;
  ReportReader& target_;
};

class StartJob final : public Async::JobComposition<StartJob>,
                       public ReportReader,
                       public std::enable_shared_from_this<StartJob> {
 public:
  StartJob(Por::Construction::UnitFactory& factory, PostOffice& office, ExtensionContext context,
           ViewSpec parent_view, ReportReader& reader, std::shared_ptr<ExtensionSubscription> subscription)
      : factory_(factory),
        office_(office),
        context_(std::move(context)),
        parent_view_(std::move(parent_view)),
        reader_(reader),
        subscription_(std::move(subscription)),
        final_(*this),
        parent_request_([this](Async::ActionHandler& handler) { return StartParentRequest(handler); }) {}

  void Start(Async::ActionHandler& handler) {
    caller_ = &handler;
    self_ = shared_from_this();
    Prepare(final_);
    StartAction(parent_request_, &StartJob::RunNextBranch);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(ExtensionStarter::kMessageId,
                                    Common::CatalogueText(Common::Msg::DmlReferenceResolverJob));
  }

  // An accepted parent: its holder, and its branches to run.
  void OnReport(const Por::View::Unit& object) override {
    std::shared_ptr<ChildHolder> holder =
        context_.config->CreateChildHolder(context_.options, Por::Util::CopyUnitShared(object, factory_),
                                           context_.points);
    holders_.push_back(holder);
    branches_.insert(branches_.end(), holder->GetBranches().begin(), holder->GetBranches().end());
  }

 private:
  // The job's last handler: lets the job go, then reports.
  class Completion final : public Async::ActionHandler {
   public:
    explicit Completion(StartJob& job) : job_(job) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<StartJob> last = std::move(job_.self_);
      job_.caller_->OnCompletion(std::move(result));
    }

   private:
    StartJob& job_;
  };

  std::shared_ptr<Async::Job> StartParentRequest(Async::ActionHandler& handler) {
    validator_ = std::make_unique<ParentValidator>(context_, *this);
    try {
      if (subscription_) {
        return office_.Subscribe(parent_view_, *validator_, subscription_->GetParentSlot(), handler);
      }
      return office_.Report(parent_view_, *validator_, handler);
    } catch (const Common::Error&) {
      return Async::CompleteWithResult(CaughtError(), handler);
    }
  }

  // The branches' initial reports, strictly one after another.
  Common::Error RunNextBranch() {
    if (next_ < branches_.size()) return StartAction(*branches_[next_++], &StartJob::RunNextBranch);
    return Finish();
  }

  Common::Error Finish() {
    for (const std::shared_ptr<ChildHolder>& holder : holders_) {
      UnitPtr result = holder->GetResult();
      if (result) reader_.OnReport(*result);
    }
    if (subscription_) subscription_->Start(holders_);
    return Common::Error();
  }

  Por::Construction::UnitFactory& factory_;
  PostOffice& office_;
  const ExtensionContext context_;
  const ViewSpec parent_view_;
  ReportReader& reader_;
  const std::shared_ptr<ExtensionSubscription> subscription_;
  std::vector<std::shared_ptr<ChildHolder>> holders_;
  std::vector<std::shared_ptr<ExtensionBranchHolder>> branches_;
  size_t next_ = 0;
  std::unique_ptr<ParentValidator> validator_;
  Async::ActionHandler* caller_ = nullptr;
  std::shared_ptr<StartJob> self_;
  Completion final_;
  Async::ActionAdaptor parent_request_;
};

}  // namespace

std::shared_ptr<Async::Job> ExtensionStarter::Start(Por::Construction::UnitFactory& factory, PostOffice& office,
                                                    ExtensionContext context, ViewSpec parent_view,
                                                    ReportReader& reader,
                                                    std::shared_ptr<ExtensionSubscription> subscription,
                                                    Async::ActionHandler& handler) {
  auto job = std::make_shared<StartJob>(factory, office, std::move(context), std::move(parent_view), reader,
                                        std::move(subscription));
  job->Start(handler);
  return job;
}

}  // namespace Dml
