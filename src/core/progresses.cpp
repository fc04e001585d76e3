#include "core/progresses.h"

#include <atomic>
#include <memory>
#include <utility>

#include "common/recursive_mutex.h"

namespace Core {
namespace {

Common::RecursiveMutex g_mutex;
std::atomic<ProgressesImpl*> g_endpoint{nullptr};
// Owns the endpoint with the job-control accessor, which keeps it beyond exit.
std::shared_ptr<ProgressesImpl> g_owner;

}  // namespace

void ProgressesImpl::SetProgress(Common::Error& out, const Common::Guid&, const Progress&) { out = Common::Error(); }

void ProgressesImpl::Callback(Common::Error& out, const Common::Guid&, const CallbackArguments&, CallbackArguments&) {
  out = Common::Error();
}

void ProgressesImpl::AddHandler(Common::Guid job_id, JobManagement::JobHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto range = handlers_.equal_range(job_id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == handler) return;
  }
  handlers_.emplace(job_id, handler);
}

void ProgressesImpl::RemoveHandler(Common::Guid job_id, JobManagement::JobHandler* handler) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto range = handlers_.equal_range(job_id);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == handler) {
      handlers_.erase(it);
      return;
    }
  }
}

size_t ProgressesImpl::CountHandlers(const Common::Guid& job_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return handlers_.count(job_id);
}

ProgressesImpl* GetProgresses() {
  if (ProgressesImpl* endpoint = g_endpoint.load(std::memory_order_acquire)) return endpoint;
  Common::RecursiveMutex::ScopedLock hold(&g_mutex);
  ProgressesImpl* endpoint = g_endpoint.load(std::memory_order_relaxed);
  if (endpoint == nullptr) {
    std::shared_ptr<ProgressesImpl> owner = std::make_shared<ProgressesImpl>();
    Binding::JobControlAccessor::Get()->SetJobControl(owner);
    endpoint = owner.get();
    g_owner = std::move(owner);
    g_endpoint.store(endpoint, std::memory_order_release);
  }
  return endpoint;
}

}  // namespace Core
