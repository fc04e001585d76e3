#include "binding/job_control.h"

#include "common/recursive_mutex.h"

namespace Binding {
namespace {

Common::RecursiveMutex g_mutex;
// Made once and never destroyed: jobs that end during exit still reach it.
JobControlAccessor* g_accessor = nullptr;

}  // namespace

JobControlAccessor* JobControlAccessor::Get() {
  Common::RecursiveMutex::ScopedLock hold(&g_mutex);
  if (g_accessor == nullptr) g_accessor = new JobControlAccessor();
  return g_accessor;
}

std::shared_ptr<JobControl> JobControlAccessor::GetJobControl() const {
  std::lock_guard<std::mutex> hold(lock_);
  return control_;
}

void JobControlAccessor::SetJobControl(const std::shared_ptr<JobControl>& control) {
  std::shared_ptr<JobControl> old;
  std::lock_guard<std::mutex> hold(lock_);
  old = std::move(control_);
  control_ = control;
}

}  // namespace Binding
