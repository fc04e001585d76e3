// The jobs of Tol::Util::ActivityMonitoringFacade: reading one entry of an activity record, and
// waiting for an activity's completion result. Each keeps itself alive from Start until its handler
// has been called.
#ifndef VELRUN_TOL_LISTENING_ACTIVITY_MONITORING_JOBS_H_
#define VELRUN_TOL_LISTENING_ACTIVITY_MONITORING_JOBS_H_

#include <memory>

#include "async/job_blocks.h"
#include "async/semaphore.h"
#include "common/guid.h"
#include "dml/post_office.h"
#include "por/name_ref.h"
#include "por/unit_factory.h"

namespace Tol {
namespace Util {
namespace Impl {

// A one-step job that holds itself from its start until its handler has been called.
class KeptOneStepJob : public Async::OneStepJob {
 public:
  void OnCompletion(Common::Error result) override;

 protected:
  void StartKept(std::shared_ptr<void> self, Async::Action& action, Async::ActionHandler& handler);

 private:
  std::shared_ptr<void> self_;
};

}  // namespace Impl

// Finds the records of the view (the last one reported counts) and copies its entry into `output`.
class ActivityEntryAccessJob final : public Impl::KeptOneStepJob,
                                     public std::enable_shared_from_this<ActivityEntryAccessJob> {
 public:
  static constexpr Common::LineTag kMessageId = 0x3A8F61C2D7B4E059ULL;

  ActivityEntryAccessJob(Dml::ViewSpec view, Por::NameRef entry, std::unique_ptr<Por::Construction::Unit>& output,
                         Dml::PostOffice& office, Por::Construction::UnitFactory& factory, const Common::Guid& id);

  void Start(Async::ActionHandler& handler);
  Async::EntityDescription Describe() override;

 protected:
  Common::Error Finish() override;

 private:
  const Dml::ViewSpec view_;
  const Por::NameRef entry_;
  std::unique_ptr<Por::Construction::Unit>& output_;
  Dml::PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
  const Common::Guid id_;
  std::unique_ptr<Por::Construction::Unit> found_;
  Async::ActionAdaptor find_;
};

// Follows the records of the view until one has "State" 5, then reads its "CompletionResult".
class ActivityCompletionResultJob final : public Impl::KeptOneStepJob,
                                          public std::enable_shared_from_this<ActivityCompletionResultJob> {
 public:
  static constexpr Common::LineTag kMessageId = 0x5D02B7E4193AC6F1ULL;

  ActivityCompletionResultJob(Dml::ViewSpec view, Common::Error& output, Dml::PostOffice& office,
                              Por::Construction::UnitFactory& factory);

  void Start(Async::ActionHandler& handler);
  Async::EntityDescription Describe() override;

 protected:
  Common::Error Finish() override;

 private:
  const Dml::ViewSpec view_;
  Common::Error& output_;
  Dml::PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<Por::Construction::Unit> found_;
  Async::ActionAdaptor wait_;
};

namespace Impl {

// Subscribes to the view and reads its news until the last record seen has "State" 5; every record
// seen replaces `target`. An update of a record never seen is ignored (no base to apply it to).
std::shared_ptr<Async::Job> WaitForCompletedRecord(const Dml::ViewSpec& view,
                                                   std::unique_ptr<Por::Construction::Unit>& target,
                                                   Dml::PostOffice& office, Por::Construction::UnitFactory& factory,
                                                   Async::ActionHandler& handler);

}  // namespace Impl
}  // namespace Util
}  // namespace Tol

#endif  // VELRUN_TOL_LISTENING_ACTIVITY_MONITORING_JOBS_H_
