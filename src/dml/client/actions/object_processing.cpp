#include "dml/client/actions/object_processing.h"

#include "async/asynchronizer.h"
#include "async/job_composition.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/client/actions/async_report.h"
#include "dml/client/options/key_patterns.h"

namespace Dml {
namespace ObjectProcessingImpl {

class ObjectProcessingJob : public Async::JobComposition<ObjectProcessingJob>, public AsyncReportReader {
 public:
  static constexpr Common::LineTag kMessageId = 0xA9E20DF0EAAD67D0ULL;

  ObjectProcessingJob(ViewSpec view, std::shared_ptr<ObjectProcessor> processor, PostOffice& office,
                      Por::Construction::UnitFactory& factory)
      : view_(std::move(view)),
        processor_(std::move(processor)),
        office_(office),
        factory_(factory),
        report_([this](Async::ActionHandler& handler) {
          return Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
              std::make_unique<AsyncReport>(view_, *this, office_, factory_), handler);
        }),
        not_found_([this](Async::ActionHandler& handler) { return processor_->NotFound(handler); }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler);
    StartAction(report_, &ObjectProcessingJob::OnReported);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::DmlProcessObjectJob));
  }

 private:
  // Each found object, one after another.
  std::shared_ptr<Async::Job> Report(const UnitPtr& object, Async::ActionHandler& handler) override {
    nothing_reported_ = false;
    return processor_->Found(object, handler);
  }

  Common::Error OnReported() {
    if (!nothing_reported_) return Common::Error();
    return StartAction(not_found_, &ObjectProcessingJob::OnNotFound);
  }
  void OnNotFound() {}

  const ViewSpec view_;
  const std::shared_ptr<ObjectProcessor> processor_;
  PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
  // Written by the found objects' actions, which run one after another before OnReported.
  bool nothing_reported_ = true;
  Async::ActionAdaptor report_;
  Async::ActionAdaptor not_found_;
};

}  // namespace ObjectProcessingImpl

namespace ObjectProcessing {

std::shared_ptr<Async::Job> ProcessObjects(const ViewSpec& view, PostOffice& office,
                                           std::shared_ptr<ObjectProcessor> processor,
                                           Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  auto job = std::make_shared<ObjectProcessingImpl::ObjectProcessingJob>(view, std::move(processor), office, factory);
  job->Start(handler);
  return job;
}

std::shared_ptr<Async::Job> ProcessObjectByKey(const Por::View::Unit& key, PostOffice& office,
                                               std::shared_ptr<ObjectProcessor> processor,
                                               Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  const ViewSpec view(MakeKeyPattern(key, factory), nullptr);
  return ProcessObjects(view, office, std::move(processor), factory, handler);
}

}  // namespace ObjectProcessing
}  // namespace Dml
