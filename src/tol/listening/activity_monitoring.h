// Tol::Util::ActivityMonitoringFacade: an activity's stored result, and its completion result once
// it has completed, read from the activity history that a post office serves.
//
// The activity of an id is the record {"ID": id} of class "Tol::History::Plain::Activity" (and, for
// a facade made with a source machine, "__source_machine": that machine's id). Both jobs keep
// themselves alive until their handler has been called; the caller keeps the output until then,
// and cancels a job to stop it. The post office and the factory must outlive the jobs.
#ifndef VELRUN_TOL_LISTENING_ACTIVITY_MONITORING_H_
#define VELRUN_TOL_LISTENING_ACTIVITY_MONITORING_H_

#include <memory>

#include "async/action.h"
#include "common/guid.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Tol {
namespace Util {

class ActivityMonitoringFacade {
 public:
  ActivityMonitoringFacade(Dml::PostOffice& office, Por::Construction::UnitFactory& factory);
  ActivityMonitoringFacade(const Common::Guid& source_machine, Dml::PostOffice& office,
                           Por::Construction::UnitFactory& factory);

  // The pattern {"ID": id, ["__source_machine": source machine,] "Is" trait}, no options.
  Dml::ViewSpec MakeActivityViewSpec(const Common::Guid& id) const;

  // A copy of the activity's "Result" into `output`. Fails with 0x0135001B "TOL: An activity object
  // with ID = '<id>' cannot be found in DML." when no record matches, 0x0135001C "TOL: The activity
  // does not have a specific entry." when the record has no "Result". With several records, the
  // last one reported counts.
  std::shared_ptr<Async::Job> GetResult(const Common::Guid& id, std::unique_ptr<Por::Construction::Unit>& output,
                                        Async::ActionHandler& handler);
  // Waits until the activity's record has "State" 5, then sets `output` to its "CompletionResult"
  // (empty: the activity succeeded). An activity that does not exist, or never completes, keeps it
  // waiting until it is cancelled. Fails with 0x0135001F when "CompletionResult" is missing or no
  // error value (the reading error as cause).
  std::shared_ptr<Async::Job> WaitForCompletion(const Common::Guid& id, Common::Error& output,
                                                Async::ActionHandler& handler);

 private:
  const bool has_source_machine_;
  const Common::Guid source_machine_;
  Dml::PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Util
}  // namespace Tol

#endif  // VELRUN_TOL_LISTENING_ACTIVITY_MONITORING_H_
