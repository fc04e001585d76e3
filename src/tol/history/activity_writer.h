// Tol::History::Plain::ActivityWriter: keeps activity records in a Dml store through its object
// registry, as a service that runs commands does: a new running activity per command, then changes
// of its properties, one update each. For the activity services that tests stand in for.
#ifndef VELRUN_TOL_HISTORY_ACTIVITY_WRITER_H_
#define VELRUN_TOL_HISTORY_ACTIVITY_WRITER_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"
#include "common/guid.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Tol {
namespace History {
namespace Plain {

class ActivityWriter {
 public:
  // The store behind `editor` and the factory outlive the writer.
  ActivityWriter(std::shared_ptr<Dml::ObjectRegistry> editor, Por::Construction::UnitFactory& factory)
      : editor_(std::move(editor)), factory_(factory) {}

  // Registers {"ID": id, "State": 1 (running)} of class "Tol::History::Plain::Activity", with
  // "__source_machine" when `source_machine` is not zero. Waits for the store.
  Common::Error Start(const Common::Guid& id, const Common::Guid& source_machine);
  // Whether the activity was started here.
  bool Has(const Common::Guid& id);
  // Sets the named properties of a started activity in one update (property names as the record
  // class has them). An activity not started here: false, nothing written. Waits for the store.
  bool Update(const Common::Guid& id, const std::map<std::string, Dml::UnitPtr>& changes, Common::Error& error);
  // "State" 5 with `failure` as "CompletionResult" (success when empty) and `result` as "Result"
  // (none when null).
  bool Complete(const Common::Guid& id, const Dml::UnitPtr& result, const Common::Error& failure, Common::Error& error);
  // Nothing more will be written here for the activity: the record kept for its next diff goes
  // (the stored object stays). A service calls it once an activity's last change is written, or
  // at its start when none will follow, so that what it keeps does not grow with every command.
  void Forget(const Common::Guid& id);
  // How many activities the writer keeps a record of.
  size_t Count();

 private:
  const std::shared_ptr<Dml::ObjectRegistry> editor_;
  Por::Construction::UnitFactory& factory_;
  std::mutex mutex_;
  std::map<Common::Guid, Dml::UnitPtr> records_;
};

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_ACTIVITY_WRITER_H_
