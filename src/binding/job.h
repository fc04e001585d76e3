// JobManagement::Job, a remote call run as a job, and JobManagement::JobHandler, the callbacks of
// its caller: completion, progress reports and callbacks that the service sends while it works.
#ifndef VELRUN_BINDING_JOB_H_
#define VELRUN_BINDING_JOB_H_

#include <map>
#include <string>

#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"

namespace Core {
class Progress;
}  // namespace Core

namespace JobManagement {

class JobHandler {
 public:
  virtual ~JobHandler() = default;
  virtual void OnSucceeded() = 0;
  virtual void OnFailed(const Common::Error& error) = 0;
  virtual void OnProgress(const Core::Progress& progress) = 0;
  // The request has been handed to the conversation.
  virtual void OnStarted() = 0;
  // Right after OnSucceeded or OnFailed.
  virtual void OnFinished() = 0;
  virtual void OnCallback(const std::map<std::string, Common::WString>& arguments) = 0;
  virtual void OnCancelSucceeded() {}
  virtual void OnCancelFailed(const Common::Error&) {}
};

class Job {
 public:
  virtual ~Job() = default;
  // Starts and waits for completion; `handler` may be null.
  virtual Common::Error Run(JobHandler* handler) = 0;
  virtual Common::Error Start(JobHandler* handler) = 0;
  virtual Common::Error Cancel() = 0;
  virtual Common::Error RequestRemoteCancel() = 0;
  virtual Common::GuidTemplate GetId() = 0;
  virtual void ReleaseHandler() = 0;
};

}  // namespace JobManagement

#endif  // VELRUN_BINDING_JOB_H_
