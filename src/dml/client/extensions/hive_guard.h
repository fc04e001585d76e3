// The action hive of an extension subscription behind a lock, shared with the removers that the
// branches keep: once the subscription has detached its hive, adding and removing records does
// nothing instead of reaching a hive that is gone.
#ifndef VELRUN_DML_CLIENT_EXTENSIONS_HIVE_GUARD_H_
#define VELRUN_DML_CLIENT_EXTENSIONS_HIVE_GUARD_H_

#include <memory>
#include <mutex>

#include "async/action_hive.h"

namespace Dml {

class HiveGuard : public Common::NonCopyable {
 public:
  // A new hive; a previous one is detached first, keeping `keep`.
  void Open(std::shared_ptr<void> keep);
  bool IsOpen();
  // Record key 0: no hive.
  Async::ActionHive::RecordKey AddAction(std::unique_ptr<Async::Action> action);
  Async::ActionHive::RecordKey AddCyclicAction(std::unique_ptr<Async::Action> action);
  void RemoveAction(Async::ActionHive::RecordKey key);
  // Waits for the next event of the hive; without a hive completes at once with success.
  std::shared_ptr<Async::Job> WaitForEvents(Async::ActionHandler& handler);
  // Stops the hive in the background, keeping `keep` until its last record has ended.
  void Detach(std::shared_ptr<void> keep);

 private:
  // Recursive: a hive call can complete a wait whose handler calls the hive again.
  std::recursive_mutex lock_;
  std::unique_ptr<Async::ActionHive::DetachableHive> hive_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_EXTENSIONS_HIVE_GUARD_H_
