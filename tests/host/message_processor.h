// The test host's activity service, "MessageProcessor" (304). It records every command
//   call Process command=GUID argument=TEXT environment=TEXT origin=PROCESS/ACTIVITY|none id=TEXT
//        target=GUID queue=TEXT activity=GUID
// and every control message
//   call Control subject=GUID action=N solution=TEXT target=GUID
// (units as one-line construction text) and answers each command with the id of a new activity.
// Each command starts a running activity in the host's activity store (an ActivityTable in the
// scripted mode, whose records the views of activities answer; the core in the core-backed mode),
// and the close-session command's activity completes at once with success.
//
// Settings lines (all optional):
//   activity-id GUID        the id every command answers (a new one per command)
//   close-session hold      the close-session activity stays running
//   activity-end ok         every other command's activity completes at once, its argument the result
//   activity-end fail CODE  ... completes at once with the error CODE
//   activity-end-file PATH  ... completes (as activity-end says) once the file PATH exists, on a
//                           thread of the host; a cancel (Control action 1) of such an activity
//                           ends it at once with 0x800704C7
//   fail Process CODE, fail Control CODE, hold-file Process PATH: as for every method
#ifndef VELRUN_TESTS_HOST_MESSAGE_PROCESSOR_H_
#define VELRUN_TESTS_HOST_MESSAGE_PROCESSOR_H_

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "core/dispatcher_impl.h"
#include "dml/post_office.h"
#include "por/view.h"

namespace velrun_test_host {

class ServiceComponents;

// Where the host keeps the activities its commands start.
class ActivityStore {
 public:
  virtual ~ActivityStore() = default;
  // A new running activity record of `id`; "__source_machine" when `target_machine` is not zero.
  virtual Common::Error Start(const Common::Guid& id, const Common::Guid& target_machine) = 0;
  // The activity completes with success and `result` (may be null) as its "Result".
  virtual Common::Error Complete(const Common::Guid& id, const std::shared_ptr<const Por::View::Unit>& result) = 0;
  // The activity completes with the error `failure`.
  virtual Common::Error Fail(const Common::Guid& id, const Common::Error& failure) = 0;
  // Nothing more will change the activity (it ended, or nothing will end it): what the store keeps
  // only to write its next change goes; its record stays.
  virtual void Release(const Common::Guid& id) { (void)id; }
};

// The activities of the scripted mode, in memory: a view whose pattern has the "Is" mark of
// activities and an "ID" answers that activity's record.
class ActivityTable final : public ActivityStore {
 public:
  Common::Error Start(const Common::Guid& id, const Common::Guid& target_machine) override;
  Common::Error Complete(const Common::Guid& id, const std::shared_ptr<const Por::View::Unit>& result) override;
  Common::Error Fail(const Common::Guid& id, const Common::Error& failure) override;
  // Whether `pattern` selects activities by "ID"; if so, the record of that id (none when unknown).
  bool Answer(const Por::View::Unit& pattern, std::vector<std::shared_ptr<const Por::View::Unit>>& records);

 private:
  Common::Error End(const Common::Guid& id, const std::shared_ptr<const Por::View::Unit>& result,
                    const Common::Error& failure);

  std::mutex mutex_;
  std::map<Common::Guid, std::shared_ptr<const Por::View::Unit>> records_;
};

// The activities of the core-backed mode: records in the core that `editor` writes to.
std::shared_ptr<ActivityStore> MakeCoreActivityStore(std::shared_ptr<Dml::ObjectRegistry> editor);

// The stub of 304 over `services` (settings and record) and `store` (may be null: nothing is kept).
std::unique_ptr<Core::ComponentStub> MakeMessageProcessorStub(ServiceComponents& services,
                                                              std::shared_ptr<ActivityStore> store);

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_MESSAGE_PROCESSOR_H_
