#include "binding/access_point.h"

namespace Binding {

Common::Error Invoke(AccessPoint& access_point, std::unique_ptr<Request> request) {
  Common::Error error;
  std::unique_ptr<JobManagement::Job> job;
  access_point.CreateJob(error, std::move(request), job);
  if (error) return error;
  if (!job) return error;
  return job->Run(nullptr);
}

}  // namespace Binding
