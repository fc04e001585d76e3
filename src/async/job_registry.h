// Job registries: run actions on behalf of a long-lived service object and keep a record of every
// job still running, so that the service can shut down in order: refuse new work, optionally cancel
// what runs, and learn when the last job has ended.
#ifndef VELRUN_ASYNC_JOB_REGISTRY_H_
#define VELRUN_ASYNC_JOB_REGISTRY_H_

#include <list>
#include <memory>

#include "async/action.h"
#include "async/job_control.h"
#include "common/sync.h"

namespace Async {
namespace Detail {

class JobRegistryBase : public Common::NonCopyable {
 public:
  // One job run under the registry; its client completion receives the action's result.
  class ExecutionRecord : public ActionHandler, public BaseJob {
   public:
    // Client completion, then unregistration. Exceptions of the client completion are traced.
    void OnCompletion(Common::Error result) final;
    void Cancel() override { control_.Cancel(); }

   protected:
    virtual void OnClientCompletion(const Common::Error& result) = 0;

   private:
    friend class JobRegistryBase;
    using List = std::list<std::shared_ptr<ExecutionRecord>>;

    JobRegistryBase* registry_ = nullptr;  // set while registered
    List::iterator position_;
    JobControl control_;
  };

  // `owner` decorates the failures of the registry's jobs.
  explicit JobRegistryBase(DescriptiveEntity& owner) : owner_(owner) {}

  // Runs `action` under `record` and returns the record's job, also when the registry refused the
  // work (after a shutdown): the client completion has then run with 0xF9000A.
  std::shared_ptr<Job> Execute(Action& action, std::shared_ptr<ExecutionRecord> record);
  // Refuses new work from now on and completes `handler` when every running job has ended; `hard`
  // cancels them. A second shutdown completes its handler with 0xF90001 and returns no job.
  std::shared_ptr<Job> Shutdown(ActionHandler& handler, bool hard);
  // Shuts down and blocks until every running job has ended (at once when shut down before).
  Common::Error ShutdownSync(bool hard);
  // For the owner's destructor: cancels every job still running, also those that an earlier soft
  // shutdown left running, and blocks until all of them have ended.
  void ShutdownAndWait();

 private:
  class ShutdownJob;

  void Unregister(ExecutionRecord& record);

  DescriptiveEntity& owner_;
  Common::CriticalSection lock_;
  ExecutionRecord::List records_;
  std::shared_ptr<ShutdownJob> shutdown_;
};

}  // namespace Detail

// A registry whose records carry client data of type T to the client's completion handler.
template <class T>
class JobRegistry : public Common::NonCopyable {
 public:
  class CompletionHandler {
   public:
    virtual ~CompletionHandler() = default;
    virtual void OnCompletion(const Common::Error& result, T& data) = 0;
  };

  explicit JobRegistry(DescriptiveEntity& owner) : base_(owner) {}

  std::shared_ptr<Job> Execute(Action& action, T data, CompletionHandler& handler) {
    return base_.Execute(action, std::make_shared<ClientExecutionRecord>(std::move(data), handler));
  }
  // The job of an action before it starts, so that a cancel reaches it from now on: before the
  // start (which is then refused), and inside it (IsStartCancelled). Start it with Execute.
  std::shared_ptr<Job> Prepare(T data, CompletionHandler& handler) {
    return std::make_shared<ClientExecutionRecord>(std::move(data), handler);
  }
  // Runs `action` under a job from Prepare (once).
  void Execute(Action& action, const std::shared_ptr<Job>& prepared) {
    base_.Execute(action, std::static_pointer_cast<ClientExecutionRecord>(prepared));
  }
  std::shared_ptr<Job> Shutdown(ActionHandler& handler, bool hard) { return base_.Shutdown(handler, hard); }
  Common::Error ShutdownSync(bool hard) { return base_.ShutdownSync(hard); }
  void ShutdownAndWait() { base_.ShutdownAndWait(); }

 private:
  class ClientExecutionRecord : public Detail::JobRegistryBase::ExecutionRecord {
   public:
    ClientExecutionRecord(T data, CompletionHandler& handler) : data_(std::move(data)), handler_(handler) {}

   protected:
    void OnClientCompletion(const Common::Error& result) override { handler_.OnCompletion(result, data_); }

   private:
    T data_;
    CompletionHandler& handler_;
  };

  Detail::JobRegistryBase base_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_JOB_REGISTRY_H_
