// The progress endpoint: Core::Progresses is the callback component through which a service
// reports the progress of a job this process started, or asks it to run a callback.
// Core::ProgressesImpl, the one endpoint of the process, is also the Binding::JobControl with which
// the running remote jobs register their handlers.
#ifndef VELRUN_CORE_PROGRESSES_H_
#define VELRUN_CORE_PROGRESSES_H_

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "binding/job_control.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "core/progress.h"

namespace Core {

using CallbackArguments = std::map<std::string, Common::WString>;

class Progresses {
 public:
  virtual void SetProgress(Common::Error& out, const Common::Guid& job_id, const Progress& progress) = 0;
  virtual void Callback(Common::Error& out, const Common::Guid& job_id, const CallbackArguments& arguments,
                        CallbackArguments& result) = 0;
  virtual ~Progresses() = default;
};

// Keeps the handlers the running jobs registered, per job id. Safe for any number of threads.
class ProgressesImpl final : public Progresses, public Binding::JobControl {
 public:
  ProgressesImpl() = default;

  // Both succeed; a report for a job without handlers is dropped.
  void SetProgress(Common::Error& out, const Common::Guid& job_id, const Progress& progress) override;
  void Callback(Common::Error& out, const Common::Guid& job_id, const CallbackArguments& arguments,
                CallbackArguments& result) override;

  // A pair already registered is not added again; a pair not registered is not removed.
  void RemoveHandler(Common::Guid job_id, JobManagement::JobHandler* handler) override;
  void AddHandler(Common::Guid job_id, JobManagement::JobHandler* handler) override;

  size_t CountHandlers(const Common::Guid& job_id) const;

 private:
  mutable std::mutex lock_;
  std::multimap<Common::Guid, JobManagement::JobHandler*> handlers_;
};

// The process-wide endpoint, made on the first call and registered as the job control of
// Binding::JobControlAccessor; it lives until exit. Any thread may call it.
ProgressesImpl* GetProgresses();

}  // namespace Core

#endif  // VELRUN_CORE_PROGRESSES_H_
