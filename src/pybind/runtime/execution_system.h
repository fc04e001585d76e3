// The execution system: the one place where actions are started for Python, either waited for
// with the interpreter lock released (an interrupt cancels them), or launched under a 64-bit
// action id whose completion reaches a queue as a message.
#ifndef VELRUN_PYBIND_RUNTIME_EXECUTION_SYSTEM_H_
#define VELRUN_PYBIND_RUNTIME_EXECUTION_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>

#include "async/action.h"
#include "async/job_registry.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/sync.h"

namespace PyBind {

class MessengerRegistry;

class ExecutionSystem : public Common::NonCopyable {
 public:
  // Runs `action` to completion for the calling Python thread (which holds the interpreter lock)
  // and returns its result. The thread waits with the lock released; the runtime's interrupt event
  // or Ctrl-C cancels the action, and its result then carries 0x01FA0014 among its causes; after
  // Ctrl-C it is that error even when the action succeeded all the same (interruption.h). A signal
  // handler that raises anything but KeyboardInterrupt has its error raised
  // (boost::python::error_already_set) once the action has ended.
  //
  // kWorker starts the action on a worker, so that the script can be interrupted whatever the
  // action does inside its start. kCallingThread starts it on the calling thread with the lock
  // released, for actions whose start is short (a write of one object): one that completes inside
  // costs no thread hand-off; one that goes on later is waited for as above.
  enum class Placement { kWorker, kCallingThread };
  virtual Common::Error ExecuteAndWait(Async::Action& action, const Common::GuidTemplate& group,
                                       Placement placement = Placement::kWorker) = 0;
  // Starts `action` under `id` (from NewJobId) and returns at once; the result goes to messenger
  // `messenger_id` (0: nowhere). The action is kept alive until it completes, and let go later
  // on a thread holding the interpreter lock. Throws 0x01FA002F for an id that is running.
  virtual void Launch(uint64_t id, std::shared_ptr<Async::Action> action, const Common::GuidTemplate& group,
                      uint64_t messenger_id) = 0;
  // 1, 2, 3 ...: never reused within a process.
  virtual uint64_t NewJobId() = 0;
  // False when `id` is not running or has completed; else true, and its job is asked to cancel.
  virtual bool Cancel(uint64_t id) = 0;
  // Every action of `group` gets `reason` as the cause of its failure (unless it has one already)
  // and is asked to cancel.
  virtual void CancelByGuid(const Common::GuidTemplate& group, const Common::Error& reason) = 0;
  // Not owned; must outlive the execution system's use of it.
  virtual void SetMessengerRegistry(MessengerRegistry* registry) = 0;
  // Refuses new starts (0xF9000A), cancels the running actions and waits for them (with the
  // interpreter lock released, when the caller holds it).
  virtual void Shutdown() = 0;
};

std::shared_ptr<ExecutionSystem> CreateExecutionSystem(std::shared_ptr<Common::Event> interrupt);

// The runtime's hold on its execution system: every operation goes to the system until Destroy,
// after which they fail with 0x01FA0005 (Cancel answers false, CancelByGuid does nothing). A call
// in progress keeps the system alive until it returns, so the system is destroyed by whichever
// goes last: Destroy or that call.
class ExecutionSystemHolder final : public ExecutionSystem {
 public:
  explicit ExecutionSystemHolder(std::shared_ptr<ExecutionSystem> system) : system_(std::move(system)) {}

  Common::Error ExecuteAndWait(Async::Action& action, const Common::GuidTemplate& group,
                               Placement placement) override;
  void Launch(uint64_t id, std::shared_ptr<Async::Action> action, const Common::GuidTemplate& group,
              uint64_t messenger_id) override;
  uint64_t NewJobId() override;
  bool Cancel(uint64_t id) override;
  void CancelByGuid(const Common::GuidTemplate& group, const Common::Error& reason) override;
  void SetMessengerRegistry(MessengerRegistry* registry) override;
  void Shutdown() override;
  // Lets go of the system; needs the interpreter lock.
  void Destroy();

 private:
  std::shared_ptr<ExecutionSystem> Get(Common::LineTag tag) const;
  std::shared_ptr<ExecutionSystem> Find() const;

  std::shared_ptr<ExecutionSystem> system_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_EXECUTION_SYSTEM_H_
