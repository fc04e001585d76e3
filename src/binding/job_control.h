// Binding::JobControl: the face through which a remote job registers the handler that receives its
// progress reports and callbacks while it runs; Binding::JobControlAccessor holds the process-wide
// one, which every remote job copies when it is constructed.
#ifndef VELRUN_BINDING_JOB_CONTROL_H_
#define VELRUN_BINDING_JOB_CONTROL_H_

#include <memory>
#include <mutex>

#include "common/guid.h"

namespace JobManagement {
class JobHandler;
}

namespace Binding {

class JobControl {
 public:
  virtual void RemoveHandler(Common::Guid job_id, JobManagement::JobHandler* handler) = 0;
  virtual void AddHandler(Common::Guid job_id, JobManagement::JobHandler* handler) = 0;
  virtual ~JobControl() = default;
};

// Safe for any number of threads.
class JobControlAccessor {
 public:
  // The process-wide accessor, made on first use with an empty job control; it lives until exit.
  static JobControlAccessor* Get();

  std::shared_ptr<JobControl> GetJobControl() const;
  // Replaces the held job control.
  void SetJobControl(const std::shared_ptr<JobControl>& control);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<JobControl> control_;
};

}  // namespace Binding

#endif  // VELRUN_BINDING_JOB_CONTROL_H_
